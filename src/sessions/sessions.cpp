#include "sessions/sessions.h"

#include <limits>

#include "sessions/record_scan.h"
#include "util/files.h"
#include "util/jsonl.h"
#include "util/utf8.h"

namespace velmoa::sessions {
namespace {

void bump(std::uint32_t& n) {
  if (n != std::numeric_limits<std::uint32_t>::max()) ++n;
}

}  // namespace

std::string session_line(const SessionRecord& r) {
  Json j = Json::object();
  j["session_id"] = r.session_id;
  j["started_at"] = r.started_at;
  j["technique_name"] = r.technique_name;
  j["technique_kind"] = r.technique_kind;
  j["intended_duration_sec"] = r.intended_duration_sec;
  j["actual_duration_sec"] = r.actual_duration_sec;
  j["completed"] = r.completed;
  return util::jsonl::record_line(j);
}

PracticeLog::PracticeLog(std::optional<std::filesystem::path> dir, std::shared_ptr<const telemetry::Gate> gate)
    : dir_(std::move(dir)), gate_(std::move(gate)) {}

Status PracticeLog::record_session(const SessionRecord& r) const {
  if (!dir_) return err("Could not resolve sessions path");
  if (Status st = util::files::append_line(*dir_ / kSessionsFile, session_line(r)); !st.ok()) return st;
  Json props = Json::object();
  props["technique_name"] = r.technique_name;
  props["technique_kind"] = r.technique_kind;
  props["completed"] = r.completed;
  if (gate_) (void)gate_->capture("session_recorded", props);
  return {};
}

SessionStats session_stats_of(const std::filesystem::path& file) {
  SessionStats stats;
  Member completed{"completed"};
  static constexpr std::string_view kLayout[] = {"actual_duration_sec", "completed",  "intended_duration_sec",
                                                 "session_id",          "started_at", "technique_kind",
                                                 "technique_name"};
  util::jsonl::for_each_raw_line(file, [&](std::string_view line) {
    // A record's line starts with its brace and ends with its brace; any
    // other line is checked and trimmed first (the scan checks the UTF-8 of
    // everything it passes).
    if (line.empty()) return;
    if (line.front() != '{' || line.back() != '}') {
      if (!util::utf8::valid(line)) return;
      line = util::utf8::trim_unicode_space(line);
    }
    if (!scan_object(line, std::span(&completed, 1), kLayout)) return;
    bump(stats.total);
    if (completed.found && completed.value == "true") bump(stats.completed);
  });
  return stats;
}

SessionStats get_session_stats(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return {};
  return session_stats_of(*dir / kSessionsFile);
}

SessionStats PracticeLog::get_session_stats() const { return sessions::get_session_stats(dir_); }

Json to_json(const SessionStats& s) { return Json{{"completed", s.completed}, {"total", s.total}}; }

}  // namespace velmoa::sessions
