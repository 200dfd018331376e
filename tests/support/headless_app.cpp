/*
 * Builds the test application with the host's built-in commands and lets a test pump the headless
 * backend until a condition holds.
 */
#include "support/headless_app.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "host/page/builtins.h"

namespace velmoa::testing {

host::App headless_app(host::Builder& builder, std::shared_ptr<host::Backend> backend,
                       host::AppContext context, unsigned runtime_workers) {
  builder.builtin_handler(host::builtins::handler());
  auto built = builder.build(std::move(context), std::move(backend), runtime_workers);
  // A failed build throws with the builder's error text.
  if (!built.ok()) throw std::runtime_error("the test application could not be built: " + built.error());
  return std::move(built).value();
}

bool drain_until(TestBackend& backend, const std::function<bool()>& pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    backend.drain();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A short sleep between rounds lets a timer's task arrive; pred is checked after each drain
    // until 60 s have passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace velmoa::testing
