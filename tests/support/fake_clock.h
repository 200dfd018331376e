#pragma once
// A clock under the test's control. Both clocks move only through advance()
// (or set_utc() for the wall clock alone); local time is UTC plus a fixed
// offset; the monotonic clock starts at the real one's reading, so values made
// with steady_clock::now() at start-up fit with it. A timer waiting on it
// (call_after) wakes when advance() reaches its time, so a periodic task
// takes exactly one step per period the test advances.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace velmoa::testing {

class FakeClock : public platform::Clock {
 public:
  // utc_start: the wall clock's first reading; local = UTC + utc_offset.
  explicit FakeClock(platform::SysTime utc_start, std::chrono::minutes utc_offset = std::chrono::minutes(0));

  platform::Instant monotonic() override;
  platform::SysTime utc() override;
  platform::LocalTime to_local(platform::SysTime t) const override;
  bool call_after(std::chrono::nanoseconds d, std::function<void()> wake) override;

  // Moves both clocks forward and wakes the timers whose time came.
  void advance(std::chrono::nanoseconds d);
  // Moves only the wall clock (a change of the system time).
  void set_utc(platform::SysTime t);
  // Moves both clocks forward until the wall clock reads t (no-op when past).
  void advance_to_utc(platform::SysTime t);
  // Waits until n timers wait with a wake time still ahead.
  bool wait_for_sleepers(std::size_t n, int timeout_ms = 5000);
  // advance() in steps, waiting for n sleepers after each.
  void run_for(std::chrono::nanoseconds total, std::chrono::nanoseconds step, std::size_t sleepers);

 private:
  std::size_t waiting_locked() const;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  platform::Instant mono_;
  platform::SysTime utc_;
  std::chrono::minutes offset_;
  struct Alarm {
    platform::Instant at;
    std::function<void()> wake;
  };
  std::vector<Alarm> alarms_;
};

// A UTC instant from calendar fields (for tests).
platform::SysTime utc_time(int y, unsigned mo, unsigned d, int h, int mi, int s, long nanos = 0);

}  // namespace velmoa::testing
