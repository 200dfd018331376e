#include "sessions/sessions.h"

#include <limits>

#include "config/config.h"
#include "sessions/log_reader.h"
#include "telemetry/telemetry.h"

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
  return logs::record_line(j);
}

Status record_session(const host::App& app, const SessionRecord& r) {
  auto dir = config::app_data_dir();
  if (!dir) return err("Could not resolve sessions path");
  if (Status st = logs::append(*dir / kSessionsFile, session_line(r)); !st.ok()) return st;
  Json props = Json::object();
  props["technique_name"] = r.technique_name;
  props["technique_kind"] = r.technique_kind;
  props["completed"] = r.completed;
  (void)telemetry::capture(app, "session_recorded", props);
  return {};
}

SessionStats session_stats_of(const std::filesystem::path& file) {
  SessionStats stats;
  logs::for_each_line(file, [&](std::string_view line) {
    bump(stats.total);
    Json v = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded() || !v.is_object()) return;
    auto it = v.find("completed");
    if (it != v.end() && it->is_boolean() && it->get<bool>()) bump(stats.completed);
  });
  return stats;
}

SessionStats get_session_stats() {
  auto dir = config::app_data_dir();
  if (!dir) return {};
  return session_stats_of(*dir / kSessionsFile);
}

}  // namespace velmoa::sessions
