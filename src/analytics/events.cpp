/*
 * Writes and reads the local event log. event_line formats one record, and EventLog appends
 * records under the settings' data folder, then offers each written event to the analytics gate. A
 * PSS-4 check-in is scored, logged and remembered as last_pss4_date in the settings. Reading goes
 * the other way: pss4_history_of passes over lines without "pss4", pss4_entry_of picks out type,
 * meta.score and ts with the record scanner, and parse_rfc3339 plus the clock turn the stamp into
 * a local calendar day.
 */
#include "analytics/events.h"

#include <charconv>

#include "sessions/record_scan.h"
#include "util/files.h"
#include "util/jsonl.h"
#include "util/time.h"
#include "util/utf8.h"

namespace velmoa::analytics {
namespace {

// Reads exactly n decimal digits at s[i].
bool digits(std::string_view s, size_t i, size_t n, int& out) {
  if (i + n > s.size()) return false;
  out = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = s[i + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// A JSON number token that the JSON reader takes as an unsigned integer:
// digits only, within 64 bits.
std::optional<std::uint64_t> unsigned_integer(std::string_view token) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  // The whole token must parse. "12.5" and "1e3" stop after their digits and are refused, and so
  // are an empty token and values beyond 64 bits (out of range).
  if (ec != std::errc() || end != token.data() + token.size() || token.empty() || token[0] < '0' || token[0] > '9')
    return std::nullopt;
  return v;
}

// The first n characters (code points) of valid UTF-8 text.
std::string first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  // Steps one code point per count by skipping continuation bytes (10xxxxxx). For "é12" and n 2,
  // the cut falls after 3 bytes, giving "é1".
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(s.substr(0, i));
}

}  // namespace

std::string event_line(const std::string& event_type, const Json& meta, platform::SysTime at) {
  Json j = Json::object();
  j["meta"] = meta;
  j["ts"] = util::time::rfc3339_utc(at);
  j["type"] = event_type;
  return util::jsonl::record_line(j);
}

EventLog::EventLog(config::Settings settings, std::shared_ptr<platform::Clock> clock,
                   std::shared_ptr<const telemetry::Gate> gate)
    : settings_(std::move(settings)),
      clock_(clock ? std::move(clock) : platform::system_clock()),
      gate_(std::move(gate)) {}

Status EventLog::append_event(const std::string& event_type, const Json& meta) const {
  const auto& dir = settings_.dir();
  if (!dir) return err("Could not resolve events path");
  std::string line = event_line(event_type, meta, clock_->utc());
  if (Status st = util::files::append_line(*dir / kEventsFile, line); !st.ok()) return st;
  // The gate's result is dropped. The record is already on disk, so a refusal by the gate does not
  // fail the call.
  if (gate_) (void)gate_->capture(event_type, meta);
  return {};
}

Status EventLog::log_event(const std::string& event_type, const std::optional<Json>& meta) const {
  return append_event(event_type, meta && !meta->is_null() ? *meta : Json::object());
}

std::uint8_t pss4_total(const std::vector<std::uint8_t>& a) {
  auto cap = [](std::uint8_t v) { return static_cast<int>(v > 4 ? 4 : v); };
  // Example: answers 2,3,1,5 cap to 2,3,1,4, giving 2 + (4-3) + (4-1) + 4 = 10. The total ranges
  // from 0 to 16.
  return static_cast<std::uint8_t>(cap(a.at(0)) + (4 - cap(a.at(1))) + (4 - cap(a.at(2))) + cap(a.at(3)));
}

Result<std::uint8_t> EventLog::submit_pss4(const std::vector<std::uint8_t>& answers) const {
  // Checked before pss4_total, whose at() would throw on a short list. More than four answers are
  // refused too.
  if (answers.size() != 4) return err("PSS-4 requires exactly 4 answers");
  std::uint8_t total = pss4_total(answers);
  Json meta = Json::object();
  meta["answers"] = answers;
  meta["score"] = total;
  // The date is remembered only after the record is written, so a failed write leaves the check-in
  // still due. If the write succeeds but the settings fail, an error is returned even though the
  // record stays in the log.
  if (Status st = append_event("pss4", meta); !st.ok()) return err(st.error());
  if (Status st = mark_pss4_done(); !st.ok()) return err(st.error());
  return total;
}

Status EventLog::dismiss_pss4() const {
  if (Status st = append_event("pss4_dismissed", Json::object()); !st.ok()) return st;
  return mark_pss4_done();
}

std::string today_iso(platform::Clock& clock) { return clock.local().date_text(); }

Status EventLog::mark_pss4_done() const {
  std::string today = today_iso(*clock_);
  return settings_.modify([&](config::VelmoaConfig& c) { c.last_pss4_date = today; });
}

bool EventLog::should_show_pss4() const {
  platform::LocalTime now = clock_->local();
  if (now.weekday != std::chrono::Sunday) return false;
  return settings_.load().last_pss4_date != now.date_text();
}

Json to_json(const std::vector<Pss4Entry>& entries) {
  Json list = Json::array();
  for (const auto& e : entries) list.push_back(Json{{"date", e.date}, {"score", e.score}});
  return list;
}

std::optional<platform::SysTime> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, sec;
  // digits bounds its own reads, and s.size() < 19 is tested before any direct index. That keeps
  // s[4] through s[16] in range for the fixed form YYYY-MM-DDTHH:MM:SS.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // ymd.ok() refuses days such as February 30. A seconds value of 60 is let through as a leap
  // second.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  size_t i = 19;
  long long nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i, n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Only the first nine fraction digits count, and further digits are dropped, not rounded.
      // ".5" becomes 500000000 ns after the padding below.
      if (n < 9) nanos = nanos * 10 + (s[i] - '0');
      ++n;
      ++i;
    }
    if (i == start) return std::nullopt;
    for (; n < 9; ++n) nanos *= 10;
  }
  // A zone is required: a time with neither Z nor an offset is refused.
  if (i >= s.size()) return std::nullopt;
  int offset_min = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    // "+05:30" gives 330 minutes, which are subtracted below so the result is UTC. i then skips
    // the six characters of the offset.
    offset_min = (s[i] == '-' ? -1 : 1) * (oh * 60 + om);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  if (sec == 60) sec = 59;  // a leap second belongs to the minute it ends
  auto t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) - minutes(offset_min);
  // The wall clock counts nanoseconds in 64 bits (the years 1678 to 2261);
  // a time outside them is not one it can hold.
  constexpr auto kLimit = duration_cast<seconds>(system_clock::duration::max()) - seconds(1);
  // Checked before the nanoseconds are added. The one-second margin keeps that addition within
  // range.
  if (t.time_since_epoch() > kLimit || t.time_since_epoch() < -kLimit) return std::nullopt;
  return platform::SysTime(duration_cast<system_clock::duration>(t.time_since_epoch() + nanoseconds(nanos)));
}

std::optional<Pss4Entry> pss4_entry_of(std::string_view line, const platform::Clock& clock) {
  // A line whose type is "pss4" holds that text, or writes it with escapes.
  if (line.find("pss4") == std::string_view::npos && line.find('\\') == std::string_view::npos) return std::nullopt;
  sessions::Member top[] = {{"meta"}, {"ts"}, {"type"}};
  if (!sessions::scan_object(line, top)) return std::nullopt;
  const auto& [meta, ts, type] = top;
  // type must be a JSON string whose decoded value is exactly "pss4". "pss4_dismissed" lines pass
  // the filter above but stop here.
  if (!type.found || !type.value.starts_with('"') || sessions::string_value(type.value) != "pss4") return std::nullopt;
  if (!meta.found || !meta.value.starts_with('{')) return std::nullopt;
  sessions::Member score{"score"};
  if (!sessions::scan_object(meta.value, std::span(&score, 1)) || !score.found) return std::nullopt;
  // A quoted, negative or fractional score drops the line.
  auto total = unsigned_integer(score.value);
  if (!total) return std::nullopt;
  if (!ts.found || !ts.value.starts_with('"')) return std::nullopt;
  const std::string text = sessions::string_value(ts.value);
  Pss4Entry e;
  if (auto t = parse_rfc3339(text))
    e.date = clock.to_local(*t).date_text();
  else
    e.date = first_chars(text, 10);
  // Only the low byte is kept, so a score of 300 is stored as 44.
  e.score = static_cast<std::uint8_t>(*total & 0xFF);
  return e;
}

std::vector<Pss4Entry> pss4_history_of(const std::filesystem::path& file, const platform::Clock& clock) {
  std::vector<Pss4Entry> out;
  // Most lines are other events: they are passed over before any check.
  util::jsonl::for_each_raw_line_holding(file, "pss4", [&](std::string_view line) {
    if (line.empty()) return;
    // A line already framed by braces is used as is. Any other line must be valid UTF-8 and is
    // trimmed of Unicode space, so a record with surrounding blanks is still read.
    if (line.front() != '{' || line.back() != '}') {
      if (!util::utf8::valid(line)) return;
      line = util::utf8::trim_unicode_space(line);
    }
    if (auto e = pss4_entry_of(line, clock)) out.push_back(std::move(*e));
  });
  return out;
}

std::vector<Pss4Entry> pss4_history(const std::optional<std::filesystem::path>& dir, const platform::Clock& clock) {
  if (!dir) return {};
  return pss4_history_of(*dir / kEventsFile, clock);
}

std::vector<Pss4Entry> EventLog::pss4_history() const { return analytics::pss4_history(settings_.dir(), *clock_); }

}  // namespace velmoa::analytics
