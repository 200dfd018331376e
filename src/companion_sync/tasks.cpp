/*
 * Logs with a fixed prefix, names peers as address and port, and runs background tasks. When one
 * of those tasks ends with a std::exception, the failure is logged instead of lost.
 */
#include "companion_sync/tasks.h"

#include "companion_sync/text.h"
#include "util/fatal.h"

namespace velmoa::companion_sync::service {

void log(const std::string& line) { text::log_line("[companion_sync] " + line); }

std::string endpoint_text(const asio::ip::tcp::endpoint& ep) {
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// A task that ends with ThreadAbort is passed over silently; any other std::exception is logged
// with its text.
void spawn_logged(asio::any_io_executor ex, asio::awaitable<void> task) {
  asio::co_spawn(ex, std::move(task), [](std::exception_ptr ep) {
    if (!ep) return;
    try {
      std::rethrow_exception(ep);
    } catch (const ThreadAbort&) {
    } catch (const std::exception& e) {
      log(std::string("task failed: ") + e.what());
    }
  });
}

}  // namespace velmoa::companion_sync::service
