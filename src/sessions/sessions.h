#pragma once
// The practice log "sessions.jsonl": one line per finished practice the page
// reports, and the two counts read back from it.
#include <cstdint>
#include <filesystem>
#include <string>

#include "host/app.h"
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

// Appends the record, then offers "session_recorded" to the analytics gate.
// "Could not resolve sessions path" without an app data directory; the
// system's text when the file cannot be opened or written.
Status record_session(const host::App& app, const SessionRecord& r);

// Counts the log's records: every line that holds one JSON object counts in
// total, those whose "completed" is true also in completed. Lines that are
// not records (blank, cut short, not UTF-8, not an object) count nowhere.
// Never fails; both counts saturate.
SessionStats get_session_stats();
SessionStats session_stats_of(const std::filesystem::path& file);
// The page's form: {"completed", "total"}.
Json to_json(const SessionStats& s);

}  // namespace velmoa::sessions
