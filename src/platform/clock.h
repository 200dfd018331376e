#pragma once
// The clocks the wellness engine reads: the monotonic clock (CLOCK_MONOTONIC,
// which stands still while the machine is suspended), the UTC wall clock and
// local calendar fields. Timers wait on the same clock (host/runtime.h), so a
// fake clock can run a day in microseconds.
#include <chrono>
#include <cstdint>
#include <functional>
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
  // A clock that keeps its own time (a test's) calls `wake` once, from any
  // thread, when its monotonic clock has moved `d` on, and answers true. The
  // system's clock answers false: the timer then waits `d` on steady_clock.
  virtual bool call_after(std::chrono::nanoseconds d, std::function<void()> wake) {
    (void)d;
    (void)wake;
    return false;
  }
};

// The process's real clocks (steady_clock, system_clock, localtime_r).
std::shared_ptr<Clock> system_clock();

// "%Y-%m-%d" of a calendar date.
std::string format_date(std::chrono::year_month_day d);

}  // namespace velmoa::platform
