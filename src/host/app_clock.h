#pragma once
// The application's clock: the one provided as a facility (tests run
// a day on a fake one), else the system's.
#include <memory>

#include "host/app.h"
#include "platform/clock.h"

namespace velmoa::host {

inline std::shared_ptr<platform::Clock> clock_of(const App& app) {
  auto c = app.facility<platform::Clock>();
  return c ? c : platform::system_clock();
}

}  // namespace velmoa::host
