#pragma once
// Calendar texts from the wall clock.
#include <chrono>
#include <string>

namespace velmoa::util::time {

using SysTime = std::chrono::system_clock::time_point;

// Local calendar date "%Y-%m-%d".
std::string local_date(SysTime t);
inline std::string local_date_today() { return local_date(std::chrono::system_clock::now()); }

// UTC RFC 3339 with "+00:00" and the shortest of 0, 3, 6 or 9 fraction
// digits that shows the nanoseconds exactly, e.g. 2026-12-14T08:30:00.123+00:00.
std::string rfc3339_utc(SysTime t);

// Whole-second UTC stamp ending in "Z", e.g. 2026-12-14T08:30:00Z.
std::string rfc3339_utc_seconds_z(SysTime t);

}  // namespace velmoa::util::time
