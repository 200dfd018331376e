#pragma once
// What a phone measures in one phase of a practice: the phone protocol's
// reading and the history's capture both carry these five.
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

}  // namespace velmoa::companion_sync
