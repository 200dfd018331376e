#pragma once
// The reminder's shared clock values (monotonic: CLOCK_MONOTONIC stands
// still while the machine sleeps).
#include <chrono>
#include <optional>

#include "util/guarded.h"

namespace velmoa::reminder {

using MonoClock = std::chrono::steady_clock;
using Instant = MonoClock::time_point;

// When the panel was last closed from inside the page, or the start.
struct LastSessionTime : Guarded<Instant> {
  using Guarded<Instant>::Guarded;
};

// Nudges are suppressed until this instant.
struct SnoozedUntil : Guarded<std::optional<Instant>> {
  using Guarded<std::optional<Instant>>::Guarded;
};

}  // namespace velmoa::reminder
