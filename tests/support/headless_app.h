#pragma once
// An application built for a test on the headless backend: the test's
// builder (its facilities and shared values) and context, with the host's
// built-in commands as the program has them; the test drives the loop
// through the backend (drain, run, page_invoke_sync).
#include <functional>
#include <memory>

#include "host/app.h"
#include "support/page_calls.h"

namespace velmoa::testing {

host::App headless_app(host::Builder& builder,
                       std::shared_ptr<host::Backend> backend = std::make_shared<TestBackend>(),
                       host::AppContext context = {}, unsigned runtime_workers = 1);

// Runs the backend's queued tasks until pred holds (a task that a timer
// posts comes a little later); false when a generous deadline passes first.
bool drain_until(TestBackend& backend, const std::function<bool()>& pred);

}  // namespace velmoa::testing
