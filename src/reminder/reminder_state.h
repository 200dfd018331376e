#pragma once
// The reminder's shared clock values, on the monotonic clock of
// platform/clock.h (CLOCK_MONOTONIC stands still while the machine sleeps).
#include <optional>

#include "platform/clock.h"
#include "util/guarded.h"

namespace velmoa::reminder {

using platform::Instant;
using platform::MonoClock;

// When the panel was last closed from inside the page, or the start.
struct LastSessionTime : Guarded<Instant> {
  using Guarded<Instant>::Guarded;
};

// Nudges are suppressed until this instant.
struct SnoozedUntil : Guarded<std::optional<Instant>> {
  using Guarded<std::optional<Instant>>::Guarded;
};

}  // namespace velmoa::reminder
