/*
 * Builds the starting record of the working-pattern state and turns a guarded state into the
 * snapshot callers read. The argument-free make_new reads the local date and the monotonic now,
 * then defers to the two-argument form, which sets only the run start and the date and leaves
 * every other field at its declared default. get_situational_snapshot copies the fields inside
 * handle.with, so the copy is taken under the guard, and maps the numeric level to its name.
 */
#include "situational/situational_state.h"

#include <ctime>

namespace velmoa::situational {

SituationalState SituationalState::make_new(Instant now, std::chrono::year_month_day today) {
  SituationalState s;
  s.continuous_start = now;
  s.today = today;
  return s;
}

SituationalState SituationalState::make_new() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, which is why the year and month below are offset
  // by 1900 and 1.
  localtime_r(&t, &tm);
  std::chrono::year_month_day day{std::chrono::year(tm.tm_year + 1900),
                                  std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                  std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
  return make_new(MonoClock::now(), day);
}

const char* level_name(std::uint8_t level) {
  switch (level) {
    case 0:
      return "calm";
    case 1:
      return "normal";
    case 2:
      return "dense";
    // Every level above 2 reads as heavy, so an out-of-range level still gets a name.
    default:
      return "heavy";
  }
}

OrderedJson SituationalSnapshot::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["score"] = score;
  j["interval_min"] = interval_min;
  j["label"] = label;
  j["contextual_message"] = contextual_message;
  j["in_meeting"] = in_meeting;
  j["current_app"] = current_app ? OrderedJson(*current_app) : OrderedJson(nullptr);
  j["continuous_screen_min"] = continuous_screen_min;
  j["cumulative_meeting_min_today"] = cumulative_meeting_min_today;
  j["after_hours"] = after_hours;
  return j;
}

SituationalSnapshot get_situational_snapshot(SituationalStateHandle& handle) {
  return handle.with([](const SituationalState& s) {
    SituationalSnapshot snap;
    snap.score = s.score;
    snap.interval_min = s.interval_min;
    snap.label = level_name(s.level);
    snap.contextual_message = s.contextual_message;
    snap.in_meeting = s.in_meeting;
    snap.current_app = s.current_app;
    snap.continuous_screen_min = s.continuous_screen_min;
    snap.cumulative_meeting_min_today = s.cumulative_meeting_min_today;
    snap.after_hours = s.after_hours;
    return snap;
  });
}

}  // namespace velmoa::situational
