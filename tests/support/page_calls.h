#pragma once
// Calls as the page makes them, for tests and benchmarks: each is posted to
// the main thread, as the desktop's bridge hands a page call on.
#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "host/app.h"
#include "support/test_backend.h"
#include "util/json.h"

namespace velmoa::testing {

// Calls a command as the page would and returns the future answer. Run or
// drain the loop to get the answer.
std::future<host::Answer> page_invoke(const host::App& app, std::string name, Json args = Json::object(),
                                      bool bytes_payload = false);

// Sends one call's text as the page's side of the bridge sends it, read as
// the desktop's bridge reads it. `answered` gets the call's id and its one
// answer, or nothing at all when no id can be read.
void page_send(const host::App& app, std::string text, std::function<void(std::uint64_t id, host::Answer)> answered);

// page_invoke + drain until the answer is there (for tests on one thread;
// task commands answer from the runtime's workers).
host::Answer page_invoke_sync(const host::App& app, TestBackend& backend, std::string name,
                              Json args = Json::object(), bool bytes_payload = false);

}  // namespace velmoa::testing
