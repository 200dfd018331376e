/*
 * Implements a test clock whose readings change only through the test, under one mutex. call_after
 * queues alarms against the monotonic reading; advance moves both readings, takes out the due
 * alarms and runs them after unlocking. wait_for_sleepers blocks on the condition variable until
 * enough alarms lie ahead.
 */
#include "support/fake_clock.h"

#include <algorithm>
#include <iterator>

namespace velmoa::testing {

using namespace std::chrono;

FakeClock::FakeClock(platform::SysTime utc_start, minutes utc_offset)
    : mono_(platform::MonoClock::now()), utc_(utc_start), offset_(utc_offset) {}

platform::Instant FakeClock::monotonic() {
  std::lock_guard lock(mu_);
  return mono_;
}

platform::SysTime FakeClock::utc() {
  std::lock_guard lock(mu_);
  return utc_;
}

platform::LocalTime FakeClock::to_local(platform::SysTime t) const {
  // floor rounds towards the past, so instants before the epoch still get a right time of day;
  // with a +60 minute offset, 23:30:15 UTC gives 00:30:15 on the next date.
  auto local = floor<seconds>(t) + offset_;
  auto day = floor<days>(local);
  hh_mm_ss<seconds> tod(local - day);
  platform::LocalTime lt;
  lt.date = year_month_day(day);
  lt.weekday = weekday(day);
  lt.hour = static_cast<int>(tod.hours().count());
  lt.minute = static_cast<int>(tod.minutes().count());
  lt.second = static_cast<int>(tod.seconds().count());
  return lt;
}

bool FakeClock::call_after(nanoseconds d, std::function<void()> wake) {
  // A zero or negative delay runs wake at once on the caller's thread, without queueing it.
  if (d <= nanoseconds(0)) {
    wake();
    return true;
  }
  {
    std::lock_guard lock(mu_);
    alarms_.push_back(Alarm{mono_ + d, std::move(wake)});
  }
  cv_.notify_all();
  return true;
}

void FakeClock::advance(nanoseconds d) {
  std::vector<Alarm> due;
  {
    std::lock_guard lock(mu_);
    mono_ += d;
    utc_ += duration_cast<system_clock::duration>(d);
    // Alarms still ahead stay at the front in their order; due ones go to `due` in the order they
    // were queued.
    auto ahead = std::stable_partition(alarms_.begin(), alarms_.end(), [&](const Alarm& a) { return a.at > mono_; });
    std::move(ahead, alarms_.end(), std::back_inserter(due));
    alarms_.erase(ahead, alarms_.end());
  }
  cv_.notify_all();
  // Run outside the lock, so a wake may call call_after again without deadlocking on mu_.
  for (Alarm& a : due) a.wake();
}

void FakeClock::set_utc(platform::SysTime t) {
  std::lock_guard lock(mu_);
  utc_ = t;
}

void FakeClock::advance_to_utc(platform::SysTime t) {
  nanoseconds d;
  {
    std::lock_guard lock(mu_);
    d = t > utc_ ? duration_cast<nanoseconds>(t - utc_) : nanoseconds(0);
  }
  advance(d);
}

std::size_t FakeClock::waiting_locked() const {
  return static_cast<std::size_t>(
      std::count_if(alarms_.begin(), alarms_.end(), [&](const Alarm& a) { return a.at > mono_; }));
}

bool FakeClock::wait_for_sleepers(std::size_t n, int timeout_ms) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, milliseconds(timeout_ms), [&] { return waiting_locked() >= n; });
}

void FakeClock::run_for(nanoseconds total, nanoseconds step, std::size_t sleepers) {
  // Takes whole steps until total is reached: 10 s in 3 s steps makes four steps, 12 s in all.
  for (nanoseconds done{0}; done < total; done += step) {
    advance(step);
    wait_for_sleepers(sleepers);
  }
}

platform::SysTime utc_time(int y, unsigned mo, unsigned d, int h, int mi, int s, long nanos) {
  sys_days day = year_month_day(year(y), month(mo), std::chrono::day(d));
  return platform::SysTime(duration_cast<system_clock::duration>(day.time_since_epoch() + hours(h) + minutes(mi) +
                                                       seconds(s) + nanoseconds(nanos)));
}

}  // namespace velmoa::testing
