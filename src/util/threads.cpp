#include "util/threads.h"

#include <system_error>
#include <thread>

#include "util/fatal.h"

namespace velmoa {

void spawn_detached(std::function<void()> fn) {
  try {
    std::thread([fn = std::move(fn)] {
      try {
        fn();
      } catch (const ThreadAbort&) {
        // message already written
      }
    }).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

}  // namespace velmoa
