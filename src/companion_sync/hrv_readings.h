#pragma once
// What a phone measures in one phase of a practice: the phone protocol's
// reading and the history's capture both carry these five.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velmoa::companion_sync {

struct HrvReadings {
  std::optional<double> rmssd_ms;
  std::optional<double> sdnn_ms;
  std::uint32_t sample_count = 0;
  std::optional<double> snr_db;
  std::string status;
  bool operator==(const HrvReadings&) const = default;
};

// The five, in their order, from a reader of numbered and named values (a
// phone's line, a stored capture) whose first reading is number `first`.
template <class Reader>
HrvReadings read_readings(const Reader& r, std::size_t first) {
  HrvReadings h;
  h.rmssd_ms = r.opt_f64(first, "rmssd_ms");
  h.sdnn_ms = r.opt_f64(first + 1, "sdnn_ms");
  h.sample_count = r.u32(first + 2, "sample_count");
  h.snr_db = r.opt_f64(first + 3, "snr_db");
  h.status = r.text(first + 4, "status");
  return h;
}

}  // namespace velmoa::companion_sync
