#pragma once
// The heart-rate-variability readings, one per practice session id with an
// optional capture before ("pre") and after ("post") the practice, in
// "companion_hrv_history.json" (at most 1,000, oldest first). Kept like the
// paired devices (see paired_devices.h).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion_sync/hrv_readings.h"
#include "companion_sync/store_file.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoa::companion_sync::history {

inline constexpr const char* kFileName = "companion_hrv_history.json";
inline constexpr std::size_t kMaxReadings = 1000;

// A phase's readings as they were stored, with the time they came.
struct PhaseCapture : HrvReadings {
  std::string received_at;
  bool operator==(const PhaseCapture&) const = default;
};

struct HrvReading {
  std::string session_id;
  std::string first_seen_at;
  std::optional<PhaseCapture> pre;
  std::optional<PhaseCapture> post;
  bool operator==(const HrvReading&) const = default;
};

struct HrvHistory {
  std::uint32_t version = 2;
  std::vector<HrvReading> readings;
  bool operator==(const HrvHistory&) const = default;
};

OrderedJson to_json(const PhaseCapture& c);
OrderedJson to_json(const HrvReading& r);
OrderedJson to_json(const HrvHistory& h);
std::string serialize(const HrvHistory& h);
// None when the text breaks a reading rule or its version is not 2.
std::optional<HrvHistory> parse(std::string_view text);

// One capture for the session's reading (see File::merge).
struct Merge {
  std::string session_id;
  bool is_post = false;
  PhaseCapture capture;
};

// The file in the data folder it is handed. No folder: every load gives the
// default, every merge fails with "no app_data_dir".
class File {
 public:
  explicit File(const std::optional<std::filesystem::path>& dir);

  // Never fails: no usable document reads as version 2 with no readings.
  HrvHistory load();
  // Stores the capture as the session's post (is_post) or pre capture.
  // "empty session_id" for an empty id; nothing is read or written then.
  Status merge(const std::string& session_id, bool is_post, const PhaseCapture& capture);
  // Several merges, stored as the same merges one after the other would
  // leave the file, with one save; each result is that merge's own.
  std::vector<Status> merge_all(const std::vector<Merge>& merges);

 private:
  store_file::Store<HrvHistory> store_;
};

}  // namespace velmoa::companion_sync::history
