#pragma once
// The clocks the wellness engine reads: the monotonic clock (CLOCK_MONOTONIC,
// which stands still while the machine is suspended), the UTC wall clock and
// local calendar fields. Loops sleep through the same interface, so a fake
// clock can run a day in microseconds.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace velmoa::platform {

using MonoClock = std::chrono::steady_clock;
using Instant = MonoClock::time_point;
using SysTime = std::chrono::system_clock::time_point;

// Local calendar fields of one instant.
struct LocalTime {
  std::chrono::year_month_day date{};
  std::chrono::weekday weekday{};
  int hour = 0, minute = 0, second = 0;

  // "%Y-%m-%d"
  std::string date_text() const;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant monotonic() = 0;
  virtual SysTime utc() = 0;
  // The instant's local calendar fields in the system's time zone.
  virtual LocalTime to_local(SysTime t) const = 0;
  LocalTime local() { return to_local(utc()); }
  // Sleeps on the monotonic clock.
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

// The process's real clocks (steady_clock, system_clock, localtime_r).
std::shared_ptr<Clock> system_clock();

// "%Y-%m-%d" of a calendar date.
std::string format_date(std::chrono::year_month_day d);

}  // namespace velmoa::platform
