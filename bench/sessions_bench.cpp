// get_session_stats and pss4_history over logs of 100,000 lines, each beside
// the time `wc -l` takes on the same file (spawned, as a user would run it)
// and beside a plain line count in this process (read and count line feeds);
// and one log append with its flush to the disk beside the same append
// without the flush.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "analytics/events.h"
#include "config/config.h"
#include "log_fixture.h"
#include "platform/clock.h"
#include "sessions/sessions.h"
#include "util/files.h"

namespace {

namespace fs = std::filesystem;
using namespace velmoa;
constexpr int kLines = 100000;

struct Logs {
  fs::path root, sessions, events;
  double wc_sessions = 0, wc_events = 0;        // seconds
  double plain_sessions = 0, plain_events = 0;  // seconds
};

// Reads the file and counts its line feeds, the least a reader of lines does.
std::size_t plain_line_count(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  static char buf[256 * 1024];
  std::size_t lines = 0;
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0)
    for (const char *p = buf, *end = buf + n; (p = static_cast<const char*>(std::memchr(p, '\n', end - p))); ++p)
      ++lines;
  ::close(fd);
  return lines;
}

double time_plain_count(const fs::path& file) {
  std::vector<double> runs;
  for (int i = 0; i < 21; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(plain_line_count(file));
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// The file system a folder lies on, as the kernel names its type.
const char* file_system_of(const fs::path& dir) {
  struct statfs st {};
  if (::statfs(dir.c_str(), &st) != 0) return "unknown";
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x794C7630: return "overlay";
    case 0x9123683E: return "btrfs";
    case 0x58465342: return "xfs";
    default: return "other";
  }
}

double time_wc(const fs::path& file) { return bench::wc_l_seconds(file, 21); }

const Logs& logs() {
  static Logs l = [] {
    Logs out;
    std::string tmpl = (fs::temp_directory_path() / "velmoa-bench-XXXXXX").string();
    out.root = mkdtemp(tmpl.data());
    setenv("XDG_DATA_HOME", out.root.c_str(), 1);
    fs::path dir = *config::app_data_dir();
    out.sessions = dir / sessions::kSessionsFile;
    out.events = dir / analytics::kEventsFile;
    std::ofstream s(out.sessions, std::ios::binary), e(out.events, std::ios::binary);
    bench::write_logs(s, e, kLines);
    s.close();
    e.close();
    out.wc_sessions = time_wc(out.sessions);
    out.wc_events = time_wc(out.events);
    out.plain_sessions = time_plain_count(out.sessions);
    out.plain_events = time_plain_count(out.events);
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("logs in %s (%s), %d lines; load average %.2f\n", dir.c_str(), file_system_of(dir), kLines, load[0]);
    return out;
  }();
  return l;
}

void report(benchmark::State& state, double total_seconds, double wc_seconds, double plain_seconds) {
  double per_call = total_seconds / static_cast<double>(state.iterations());
  state.counters["wc_l_ms"] = wc_seconds * 1e3;
  state.counters["ratio_to_wc_l"] = wc_seconds > 0 ? per_call / wc_seconds : 0;
  state.counters["plain_count_ms"] = plain_seconds * 1e3;
  state.counters["ratio_to_plain_count"] = plain_seconds > 0 ? per_call / plain_seconds : 0;
}

void BM_GetSessionStats(benchmark::State& state) {
  const Logs& l = logs();
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto stats = sessions::get_session_stats(config::app_data_dir());
    benchmark::DoNotOptimize(stats);
    if (stats.total != kLines) state.SkipWithError("wrong count");
  }
  report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), l.wc_sessions,
         l.plain_sessions);
}

void BM_Pss4History(benchmark::State& state) {
  const Logs& l = logs();
  auto clock = platform::system_clock();
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto history = analytics::pss4_history(config::app_data_dir(), *clock);
    benchmark::DoNotOptimize(history);
    if (history.size() != kLines / 10) state.SkipWithError("wrong count");
  }
  report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), l.wc_events,
         l.plain_events);
}

// One practice line appended as record_session appends it (locks, a look at
// the last byte, one write, the flush to the disk), beside the same line
// appended with a plain open, write and close and no flush.
void BM_AppendLineFlushed(benchmark::State& state) {
  const Logs& l = logs();
  const fs::path dir = l.sessions.parent_path();
  sessions::SessionRecord r;
  r.session_id = "b7c1e2d4-append";
  r.started_at = "2026-12-14T08:30:00.000Z";
  r.technique_name = "Box breathing";
  r.technique_kind = "breathing";
  r.intended_duration_sec = 60;
  r.actual_duration_sec = 60;
  r.completed = true;
  const std::string line = sessions::session_line(r);

  const fs::path plain = dir / "append-floor.jsonl";
  constexpr int kFloorRuns = 200;
  auto f0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kFloorRuns; ++i) {
    int fd = ::open(plain.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      state.SkipWithError("plain append failed");
      return;
    }
    ::close(fd);
  }
  const double floor = std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count() / kFloorRuns;

  const fs::path file = dir / "append-bench.jsonl";
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state)
    if (!util::files::append_line(file, line).ok()) state.SkipWithError("append failed");
  const double per_append =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / static_cast<double>(state.iterations());
  state.counters["per_append_ms"] = per_append * 1e3;
  state.counters["unflushed_append_ms"] = floor * 1e3;
  state.counters["ratio_to_unflushed"] = floor > 0 ? per_append / floor : 0;
}

BENCHMARK(BM_GetSessionStats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pss4History)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendLineFlushed)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(logs().root, ec);
  return 0;
}
