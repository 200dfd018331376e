#include "situational/mod.h"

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
  localtime_r(&t, &tm);
  std::chrono::year_month_day day{std::chrono::year(tm.tm_year + 1900),
                                  std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                  std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
  return make_new(MonoClock::now(), day);
}

}  // namespace velmoa::situational
