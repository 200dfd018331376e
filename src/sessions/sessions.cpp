#include "sessions/sessions.h"

#include <limits>

#include "config/config.h"
#include "sessions/log_reader.h"
#include "telemetry/telemetry.h"
#include "util/files.h"

namespace velmoa::sessions {
namespace {

void bump(std::uint32_t& n) {
  if (n != std::numeric_limits<std::uint32_t>::max()) ++n;
}

// Validates one JSON value and notes whether it is an object whose key
// "completed" holds true (the last occurrence of a repeated key wins), without
// building the document.
class CompletedProbe {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return scalar(false); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(number_integer_t) { return scalar(false); }
  bool number_unsigned(number_unsigned_t) { return scalar(false); }
  bool number_float(number_float_t, const string_t&) { return scalar(false); }
  bool string(string_t&) { return scalar(false); }
  bool binary(binary_t&) { return scalar(false); }
  bool start_object(std::size_t) {
    if (depth_ == 0) top_is_object_ = true;
    return open();
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    key_is_completed_ = depth_ == 1 && k == "completed";
    return true;
  }
  bool completed() const { return top_is_object_ && completed_; }

 private:
  bool scalar(bool is_true) {
    if (depth_ == 1 && key_is_completed_) completed_ = is_true;
    key_is_completed_ = false;
    return true;
  }
  bool open() {
    if (depth_ == 1 && key_is_completed_) completed_ = false;
    key_is_completed_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool top_is_object_ = false;
  bool key_is_completed_ = false;
  bool completed_ = false;
};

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
  return record_line(j);
}

Status record_session(const host::App& app, const SessionRecord& r) {
  auto dir = config::app_data_dir();
  if (!dir) return err("Could not resolve sessions path");
  if (Status st = util::files::append_line(*dir / kSessionsFile, session_line(r)); !st.ok()) return st;
  Json props = Json::object();
  props["technique_name"] = r.technique_name;
  props["technique_kind"] = r.technique_kind;
  props["completed"] = r.completed;
  (void)telemetry::capture(app, "session_recorded", props);
  return {};
}

SessionStats session_stats_of(const std::filesystem::path& file) {
  SessionStats stats;
  for_each_line(file, [&](std::string_view line) {
    bump(stats.total);
    CompletedProbe probe;
    bool valid = parse_json_events(line, probe).ok();
    if (valid && probe.completed()) bump(stats.completed);
  });
  return stats;
}

SessionStats get_session_stats() {
  auto dir = config::app_data_dir();
  if (!dir) return {};
  return session_stats_of(*dir / kSessionsFile);
}

Json to_json(const SessionStats& s) { return Json{{"completed", s.completed}, {"total", s.total}}; }

}  // namespace velmoa::sessions
