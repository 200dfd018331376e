#pragma once
// The in-memory picture of the user's working pattern.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "util/guarded.h"
#include "util/json.h"

namespace velmoa::situational {

using platform::Instant;
using platform::MonoClock;

inline constexpr const char* kDefaultMessage = "A clean start. Settle into the breath.";

struct SituationalState {
  std::string contextual_message = kDefaultMessage;
  std::optional<std::string> current_app;
  Instant continuous_start{};
  std::uint64_t continuous_screen_min = 0;
  std::uint64_t cumulative_meeting_min_today = 0;
  std::uint64_t minutes_in_current_app = 0;
  std::uint64_t interval_min = 90;
  std::chrono::year_month_day today{};
  std::uint32_t back_to_back_meetings = 0;
  std::uint32_t app_switches_30min = 0;
  std::uint32_t keys_per_min = 0;
  bool in_meeting = false;
  bool after_hours = false;
  std::uint8_t level = 0;
  std::uint8_t score = 100;

  // The initial record: now on the monotonic clock, today's local date.
  static SituationalState make_new();
  static SituationalState make_new(Instant now, std::chrono::year_month_day today);
};

struct SituationalStateHandle : Guarded<SituationalState> {
  using Guarded<SituationalState>::Guarded;
};

// "calm", "normal", "dense" or "heavy" for levels 0 to 3.
const char* level_name(std::uint8_t level);

// The answer of get_situational_snapshot.
struct SituationalSnapshot {
  std::uint8_t score = 100;
  std::uint64_t interval_min = 90;
  std::string label;
  std::string contextual_message;
  bool in_meeting = false;
  std::optional<std::string> current_app;
  std::uint64_t continuous_screen_min = 0;
  std::uint64_t cumulative_meeting_min_today = 0;
  bool after_hours = false;

  // The nine keys in their fixed order; current_app is null when absent.
  OrderedJson to_json() const;
};

// Copies the nine values under the lock.
SituationalSnapshot get_situational_snapshot(SituationalStateHandle& handle);

}  // namespace velmoa::situational
