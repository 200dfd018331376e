// The practice log and the event log: the input is the whole file. The lines
// handed on are the file's lines as a plain split of the bytes gives them, the
// practice counts and the check-ins agree with a full parse of each line by
// the program's JSON reader.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/events.h"
#include "sessions/sessions.h"
#include "util/json.h"
#include "util/jsonl.h"
#include "util/time.h"
#include "util/utf8.h"

using namespace velmoa;

namespace {

// Local time is UTC; only to_local is ever called.
class UtcClock : public platform::Clock {
 public:
  platform::Instant monotonic() override { return {}; }
  platform::SysTime utc() override { return {}; }
  platform::LocalTime to_local(platform::SysTime t) const override {
    auto day = std::chrono::floor<std::chrono::days>(t);
    platform::LocalTime l;
    l.date = std::chrono::year_month_day(day);
    l.weekday = std::chrono::weekday(day);
    return l;
  }
};

// The file's lines by the rules the readers follow, without chunked reading:
// split at line feeds, a carriage return before one dropped, lines that are
// not UTF-8 and blank lines skipped, the rest trimmed.
std::vector<std::string> expected_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (util::utf8::valid(line)) {
      std::string_view t = util::utf8::trim_unicode_space(line);
      if (!t.empty()) out.emplace_back(t);
    }
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

// The first n characters (code points) of valid UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(s.substr(0, i));
}

// The check-in a line gives, read from the whole parsed document.
std::optional<analytics::Pss4Entry> pss4_by_full_parse(const std::string& line, const platform::Clock& clock) {
  auto v = parse_json(line);
  if (!v || !v->is_object()) return std::nullopt;
  auto type = v->find("type");
  if (type == v->end() || *type != "pss4") return std::nullopt;
  auto meta = v->find("meta");
  if (meta == v->end() || !meta->is_object()) return std::nullopt;
  auto score = meta->find("score");
  if (score == meta->end() || !score->is_number_unsigned()) return std::nullopt;
  auto ts = v->find("ts");
  if (ts == v->end() || !ts->is_string()) return std::nullopt;
  const auto& text = ts->get_ref<const std::string&>();
  analytics::Pss4Entry e;
  auto t = analytics::parse_rfc3339(text);
  e.date = t ? clock.to_local(*t).date_text() : first_chars(text, 10);
  e.score = static_cast<std::uint8_t>(score->get<std::uint64_t>() & 0xFF);
  return e;
}

// A memory file the readers open by path.
struct MemoryFile {
  int fd = ::memfd_create("log", MFD_CLOEXEC);
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  void hold(std::string_view bytes) const {
    if (::ftruncate(fd, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemoryFile* file = [] {
    auto* f = new MemoryFile();
    if (f->fd < 0) std::abort();
    return f;
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  file->hold(text);

  std::vector<std::string> lines;
  util::jsonl::for_each_line(file->path, [&](std::string_view l) { lines.emplace_back(l); });
  if (lines != expected_lines(text)) std::abort();

  // Only records count: lines holding one JSON object.
  sessions::SessionStats want;
  for (const auto& l : lines) {
    auto v = parse_json(l);
    if (!v || !v->is_object()) continue;
    ++want.total;
    auto c = v->find("completed");
    if (c != v->end() && c->is_boolean() && c->get<bool>()) ++want.completed;
  }
  if (sessions::session_stats_of(file->path) != want) std::abort();

  UtcClock clock;
  std::vector<analytics::Pss4Entry> checkins;
  for (const auto& l : lines) {
    auto e = pss4_by_full_parse(l, clock);
    if (analytics::pss4_entry_of(l, clock) != e) std::abort();
    if (e) checkins.push_back(*e);
  }
  if (analytics::pss4_history_of(file->path, clock) != checkins) std::abort();

  // A time the reader accepts is the one its own writer gives back.
  for (const auto& l : lines) {
    auto v = parse_json(l);
    if (!v || !v->is_object() || !v->contains("ts") || !(*v)["ts"].is_string()) continue;
    auto t = analytics::parse_rfc3339((*v)["ts"].get<std::string>());
    if (!t) continue;
    auto again = analytics::parse_rfc3339(util::time::rfc3339_utc(*t));
    if (!again || *again != *t) std::abort();
  }
  return 0;
}
