// The practice log and the event log: the input is the whole file. The lines
// handed on are the file's lines as a plain split of the bytes gives them, the
// practice counts agree with a full parse of each line, and every check-in
// found comes from a line that really is one.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/events.h"
#include "sessions/log_reader.h"
#include "sessions/sessions.h"
#include "util/json.h"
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
  void sleep_for(std::chrono::nanoseconds) override {}
};

// The file's lines by the rules the readers follow, without chunked reading:
// split at line feeds, a carriage return before one dropped, reading ends at
// the first line that is not UTF-8, blank lines skipped, the rest trimmed.
std::vector<std::string> expected_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!util::utf8::valid(line)) break;
    std::string_view t = util::utf8::trim_unicode_space(line);
    if (!t.empty()) out.emplace_back(t);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

bool completed_by_full_parse(const std::string& line) {
  auto v = parse_json(line);
  if (!v || !v->is_object()) return false;
  auto c = v->find("completed");
  return c != v->end() && c->is_boolean() && c->get<bool>();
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
  sessions::for_each_line(file->path, [&](std::string_view l) { lines.emplace_back(l); });
  if (lines != expected_lines(text)) std::abort();

  sessions::SessionStats want;
  for (const auto& l : lines) {
    ++want.total;
    if (completed_by_full_parse(l)) ++want.completed;
  }
  if (sessions::session_stats_of(file->path) != want) std::abort();

  UtcClock clock;
  std::size_t next = 0;
  for (const auto& e : analytics::pss4_history_of(file->path, clock)) {
    // Each entry is the next line that gives one, in file order.
    std::optional<analytics::Pss4Entry> from_line;
    while (next < lines.size() && !(from_line = analytics::pss4_entry_of(lines[next++], clock))) {
    }
    if (!from_line || !(*from_line == e)) std::abort();
    auto v = parse_json(lines[next - 1]);
    if (!v || v->value("type", Json()) != "pss4") std::abort();
  }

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
