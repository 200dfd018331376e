/*
 * Supplies the process's real clocks. SystemClock reads the monotonic and wall-clock instants
 * straight from the standard clocks and turns a wall instant into local calendar fields through
 * localtime_r. system_clock() hands out one shared instance of it, and format_date gives a date's
 * "YYYY-MM-DD" text.
 */
#include "platform/clock.h"

#include <cstdio>
#include <ctime>

namespace velmoa::platform {
namespace {

class SystemClock : public Clock {
 public:
  Instant monotonic() override { return MonoClock::now(); }
  SysTime utc() override { return std::chrono::system_clock::now(); }
  LocalTime to_local(SysTime t) const override {
    // The instant is floored to whole seconds, since localtime_r takes only seconds; flooring
    // rounds toward the earlier second.
    auto secs = std::chrono::floor<std::chrono::seconds>(t);
    std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
    std::tm tm{};
    localtime_r(&tt, &tm);
    LocalTime lt;
    // tm counts years from 1900 and months from 0, so both are shifted back to calendar numbering.
    lt.date = std::chrono::year_month_day{std::chrono::year(tm.tm_year + 1900),
                                          std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                          std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
    lt.weekday = std::chrono::weekday(static_cast<unsigned>(tm.tm_wday));
    lt.hour = tm.tm_hour;
    lt.minute = tm.tm_min;
    lt.second = tm.tm_sec;
    return lt;
  }
};

}  // namespace

std::string format_date(std::chrono::year_month_day d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

std::string LocalTime::date_text() const { return format_date(date); }

std::shared_ptr<Clock> system_clock() {
  // The clock is built on the first call, and every later caller shares that same instance.
  static std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace velmoa::platform
