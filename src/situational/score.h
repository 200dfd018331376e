#pragma once
// The load score, level, reminder interval and message from the collected
// figures. Single-precision arithmetic throughout, as the figures were tuned.
#include <cstdint>

#include "situational/situational_state.h"

namespace velmoa::situational::score {

inline constexpr const char* kScreenMessage = "A long stretch at the screen. Your nervous system is asking to soften.";
inline constexpr const char* kMeetingsMessage =
    "Back-to-back meetings keep the body in alert mode. One breath resets the dial.";
inline constexpr const char* kSwitchingMessage = "Lots of context shifts. Let's bring everything back to one point.";
inline constexpr const char* kTypingMessage = "The pace is high. A pause now will help the next stretch.";
inline constexpr const char* kAfterHoursMessage = "It's late. The day deserves a soft landing.";

// The figures the recompute reads.
struct Inputs {
  std::uint64_t screen_min = 0;            // S
  std::uint64_t meeting_min = 0;           // M
  std::uint32_t back_to_back = 0;          // B
  std::uint32_t switches = 0;              // W
  std::uint32_t keys_per_min = 0;          // K
  bool after_hours = false;                // H
  std::uint64_t minutes_in_app = 0;        // P
  std::uint64_t run_seconds = 0;           // C, for the continuity term
  std::uint64_t run_seconds_interval = 0;  // seconds since the run start, read again for the interval
};

struct Outputs {
  std::uint8_t score = 100;
  std::uint8_t level = 0;
  std::uint64_t interval_min = 90;
  const char* message = kDefaultMessage;
};

float load(const Inputs& in);
std::uint8_t score_of(float load);
std::uint8_t level_of(std::uint8_t score);
std::uint64_t interval_of(const Inputs& in);
const char* message_of(const Inputs& in);
Outputs compute(const Inputs& in);

// Whole seconds from `from` to `now`, 0 when `now` lies before it.
std::uint64_t whole_seconds_since(Instant from, Instant now);

// Runs on the locked state: reads the figures, writes score, level, interval
// and message. `now` is the monotonic instant of the continuity term,
// `interval_now` the one read again for the interval.
void recompute(SituationalState& state, Instant now, Instant interval_now);
inline void recompute(SituationalState& state, Instant now) { recompute(state, now, now); }

}  // namespace velmoa::situational::score
