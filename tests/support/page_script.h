#pragma once
// Scripts run in the desktop backend's real page, for tests and benchmarks.
#include <functional>
#include <string>

#include "host/app.h"
#include "util/result.h"

namespace velmoa::testing {

// Runs the body of an async JavaScript function in the page of a window of
// the GTK backend (it may await) and hands over its result as JSON text, or
// the error. Main thread.
void evaluate_in_page(const host::App& app, const std::string& window, const std::string& body,
                      std::function<void(Result<std::string>)> done);

}  // namespace velmoa::testing
