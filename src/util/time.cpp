/*
 * Turns system_clock time points into calendar text: a local date, and UTC stamps built with
 * strftime. The full form adds a fraction. split gives floor seconds and a nanosecond rest that is
 * never negative, so times before the epoch get the right second and fraction.
 */
#include "util/time.h"

#include <cstdio>
#include <ctime>

namespace velmoa::util::time {
namespace {

std::tm utc_tm(std::time_t secs) {
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

// Floor division of a time point into whole seconds and nanoseconds.
void split(SysTime t, std::time_t& secs, long& nanos) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  long long s = ns / 1'000'000'000;
  long long r = ns % 1'000'000'000;
  // Division truncates toward zero. For example, -1 ns gives s=0 and r=-1, which this step
  // corrects to s=-1 and r=999999999.
  if (r < 0) {
    r += 1'000'000'000;
    --s;
  }
  secs = static_cast<std::time_t>(s);
  nanos = static_cast<long>(r);
}

}  // namespace

std::string local_date(SysTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string rfc3339_utc(SysTime t) {
  std::time_t secs;
  long nanos;
  split(t, secs, nanos);
  std::tm tm = utc_tm(secs);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (nanos != 0) {
    char frac[16];
    // Picks the shortest exact width: 120000000 ns is a multiple of 1000000 and gives .120, while
    // 123456000 ns gives .123456.
    if (nanos % 1'000'000 == 0)
      std::snprintf(frac, sizeof frac, ".%03ld", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      std::snprintf(frac, sizeof frac, ".%06ld", nanos / 1'000);
    else
      std::snprintf(frac, sizeof frac, ".%09ld", nanos);
    out += frac;
  }
  out += "+00:00";
  return out;
}

std::string rfc3339_utc_seconds_z(SysTime t) {
  std::time_t secs;
  long nanos;
  // The nanoseconds are dropped here, and the whole second comes from the floor division.
  split(t, secs, nanos);
  std::tm tm = utc_tm(secs);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace velmoa::util::time
