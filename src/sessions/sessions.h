#pragma once
// The practice log "sessions.jsonl": one line per finished practice the page
// reports, and the two counts read back from it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "telemetry/telemetry.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoa::sessions {

inline constexpr const char* kSessionsFile = "sessions.jsonl";

struct SessionRecord {
  std::string session_id;
  std::string started_at;  // as the page sent it
  std::string technique_name;
  std::string technique_kind;
  std::uint64_t intended_duration_sec = 0;
  std::uint64_t actual_duration_sec = 0;
  bool completed = false;
};

struct SessionStats {
  std::uint32_t completed = 0;
  std::uint32_t total = 0;
  bool operator==(const SessionStats&) const = default;
};

// The record's line: compact JSON with its seven keys in byte order and a line feed.
std::string session_line(const SessionRecord& r);

// The practice log in the data folder it is handed, and the analytics gate
// that hears of each record.
class PracticeLog {
 public:
  // No folder: every record fails, the counts are zero. No gate: nothing is
  // offered.
  PracticeLog(std::optional<std::filesystem::path> dir, std::shared_ptr<const telemetry::Gate> gate);

  // Appends the record, then offers "session_recorded" to the gate.
  // "Could not resolve sessions path" without a data folder; the system's
  // text when the file cannot be opened or written.
  Status record_session(const SessionRecord& r) const;

  SessionStats get_session_stats() const;

 private:
  std::optional<std::filesystem::path> dir_;
  std::shared_ptr<const telemetry::Gate> gate_;
};

// Counts the log's records: every line that holds one JSON object counts in
// total, those whose "completed" is true also in completed. Lines that are
// not records (blank, cut short, not UTF-8, not an object) count nowhere.
// Never fails; both counts saturate.
SessionStats get_session_stats(const std::optional<std::filesystem::path>& dir);
SessionStats session_stats_of(const std::filesystem::path& file);
// The page's form: {"completed", "total"}.
Json to_json(const SessionStats& s);

}  // namespace velmoa::sessions
