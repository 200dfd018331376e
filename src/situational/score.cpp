#include "situational/score.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmoa::situational::score {
namespace {

float ratio(float value, float cap) { return std::min(value / cap, 1.0f); }

struct Terms {
  float screen, meetings, back_to_back, switching, typing, after_hours, continuity;
};

Terms terms_of(const Inputs& in) {
  Terms t;
  t.screen = 0.25f * ratio(static_cast<float>(in.screen_min), 120.0f);
  t.meetings = 0.20f * ratio(static_cast<float>(in.meeting_min), 360.0f);
  t.back_to_back = 0.15f * ratio(static_cast<float>(in.back_to_back), 3.0f);
  t.switching = 0.15f * ratio(static_cast<float>(in.switches), 40.0f);
  t.typing = 0.10f * ratio(static_cast<float>(in.keys_per_min), 250.0f);
  t.after_hours = in.after_hours ? 0.10f : 0.0f;
  t.continuity = 0.05f * ratio(static_cast<float>(in.run_seconds), 7200.0f);
  return t;
}

}  // namespace

float load(const Inputs& in) {
  Terms t = terms_of(in);
  float bracket = t.screen;
  bracket += t.meetings;
  bracket += t.back_to_back;
  bracket += t.switching;
  bracket += t.typing;
  bracket += t.after_hours;
  return t.continuity + bracket;
}

std::uint8_t score_of(float load) {
  float raw = std::round(100.0f * (1.0f - load));  // halves away from zero
  raw = std::clamp(raw, 0.0f, 100.0f);
  return static_cast<std::uint8_t>(raw);
}

std::uint8_t level_of(std::uint8_t score) {
  if (score >= 80) return 0;
  if (score >= 60) return 1;
  if (score >= 40) return 2;
  return 3;
}

std::uint64_t interval_of(const Inputs& in) {
  std::int64_t v;
  if (in.screen_min <= 90)
    v = 90;
  else if (in.screen_min <= 120)
    v = 70;
  else
    v = 55;
  if (in.meeting_min >= 241) v -= 15;
  if (in.back_to_back >= 3) v -= 15;
  if (in.switches >= 31) v -= 10;
  if (in.keys_per_min >= 201) v -= 10;
  if (in.after_hours) v -= 10;
  if (in.minutes_in_app >= 46 && in.switches <= 4) v += 15;
  if (in.meeting_min == 0 && in.run_seconds_interval < 3600) v += 15;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(v, 40));
}

const char* message_of(const Inputs& in) {
  Terms t = terms_of(in);
  // The later term wins a tie.
  float d = t.screen;
  const char* msg = kScreenMessage;
  auto challenge = [&](float term, const char* text) {
    if (term >= d) {
      d = term;
      msg = text;
    }
  };
  challenge(t.meetings, kMeetingsMessage);
  challenge(t.switching, kSwitchingMessage);
  challenge(t.typing, kTypingMessage);
  if (d > t.after_hours) return d > 0.05f ? msg : kDefaultMessage;
  return in.after_hours ? kAfterHoursMessage : kDefaultMessage;
}

Outputs compute(const Inputs& in) {
  Outputs o;
  o.score = score_of(load(in));
  o.level = level_of(o.score);
  o.interval_min = interval_of(in);
  o.message = message_of(in);
  return o;
}

std::uint64_t whole_seconds_since(Instant from, Instant now) {
  if (now <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - from).count());
}

void recompute(SituationalState& s, Instant now, Instant interval_now) {
  Inputs in;
  in.screen_min = s.continuous_screen_min;
  in.meeting_min = s.cumulative_meeting_min_today;
  in.back_to_back = s.back_to_back_meetings;
  in.switches = s.app_switches_30min;
  in.keys_per_min = s.keys_per_min;
  in.after_hours = s.after_hours;
  in.minutes_in_app = s.minutes_in_current_app;
  in.run_seconds = whole_seconds_since(s.continuous_start, now);
  in.run_seconds_interval = whole_seconds_since(s.continuous_start, interval_now);
  Outputs o = compute(in);
  s.score = o.score;
  s.level = o.level;
  s.interval_min = o.interval_min;
  s.contextual_message = o.message;
}

}  // namespace velmoa::situational::score
