// How long the page waits while the logs are read: `get_session_stats` and
// `pss4_history` over logs of 10^5 and 10^6 lines, each beside `wc -l` on
// the same file, and the wait of a small command (`is_onboarded`) and of a
// main-thread task sent while the scan runs (goal: under one frame, 16 ms).
// The application is the real one on the headless backend, its loop on a
// thread of its own as the desktop's main loop would be.
//   command_wait_bench [LINES...]   (default: 100000 1000000)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "analytics/events.h"
#include "commands/dispatcher.h"
#include "config/config.h"
#include "host/headless_backend.h"
#include "main/startup.h"
#include "sessions/sessions.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace velmoa;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double wc_l_ms(const fs::path& file) {
  std::vector<double> runs;
  for (int i = 0; i < 7; ++i) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::string path = file.string();
    char* argv[] = {const_cast<char*>("wc"), const_cast<char*>("-l"), path.data(), nullptr};
    auto t0 = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "wc", &fa, nullptr, argv, environ) != 0) return 0;
    int status = 0;
    waitpid(pid, &status, 0);
    runs.push_back(ms_since(t0));
    posix_spawn_file_actions_destroy(&fa);
  }
  return median(runs);
}

void write_logs(const fs::path& dir, long lines) {
  std::ofstream s(dir / sessions::kSessionsFile, std::ios::binary), e(dir / analytics::kEventsFile, std::ios::binary);
  for (long i = 0; i < lines; ++i) {
    sessions::SessionRecord r;
    r.session_id = "b7c1e2d4-" + std::to_string(i);
    r.started_at = "2026-12-14T08:30:00.000Z";
    r.technique_name = i % 2 ? "Box breathing" : "Body scan";
    r.technique_kind = i % 2 ? "breathing" : "mindfulness";
    r.intended_duration_sec = 60;
    r.actual_duration_sec = 55 + i % 5;
    r.completed = i % 3 != 0;
    s << sessions::session_line(r);
    Json meta = i % 10 == 0 ? Json{{"answers", {1, 2, 3, 4}}, {"score", 8}}
                            : Json{{"interval_min", 90}, {"label", "calm"}, {"score", 100}, {"snoozed", false}};
    e << analytics::event_line(i % 10 == 0 ? "pss4" : "reminder_fired", meta,
                               std::chrono::system_clock::time_point(std::chrono::seconds(1765700000 + i * 60)));
  }
}

struct Figures {
  double scan_ms, small_ms, main_task_ms;
};

// One scan with a small command and a main-thread task sent right after it.
Figures measure(const host::App& app, const std::string& scan) {
  auto t0 = Clock::now();
  auto scanned = host::page_invoke(app, scan);
  auto t1 = Clock::now();
  auto small = host::page_invoke(app, "is_onboarded");
  auto t2 = Clock::now();
  auto ran = std::make_shared<std::promise<Clock::time_point>>();
  auto task = ran->get_future();
  app.run_on_main_thread([ran] { ran->set_value(Clock::now()); });
  small.wait();
  double small_ms = ms_since(t1);
  double main_task_ms = std::chrono::duration<double, std::milli>(task.get() - t2).count();
  scanned.wait();
  return {ms_since(t0), small_ms, main_task_ms};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {100000, 1000000};

  std::string tmpl = (fs::temp_directory_path() / "velmoa-wait-bench-XXXXXX").string();
  fs::path root = mkdtemp(tmpl.data());
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  fs::path dir = *config::app_data_dir();

  auto backend = std::make_shared<host::HeadlessBackend>();
  host::Builder b;
  main::startup::register_shared_values(b);
  b.invoke_handler(commands::handler(commands::build_command_table()));
  host::App app = std::move(b.build(host::AppContext{}, backend).value());
  std::thread main_loop([&] { host::Builder::run(app); });

  std::printf("%9s  %-17s %10s %10s %8s %15s %17s\n", "lines", "command", "wc -l ms", "command ms", "ratio",
              "is_onboarded ms", "main-thread ms");
  for (long lines : sizes) {
    write_logs(dir, lines);
    struct Scan {
      const char* command;
      const char* file;
    } scans[] = {{"get_session_stats", sessions::kSessionsFile}, {"pss4_history", analytics::kEventsFile}};
    for (const auto& s : scans) {
      double wc = wc_l_ms(dir / s.file);
      (void)measure(app, s.command);  // warm the page cache and the readers
      std::vector<double> scan, small, task;
      for (int i = 0; i < 5; ++i) {
        Figures f = measure(app, s.command);
        scan.push_back(f.scan_ms);
        small.push_back(f.small_ms);
        task.push_back(f.main_task_ms);
      }
      double m = median(scan);
      std::printf("%9ld  %-17s %10.2f %10.2f %8.1f %15.3f %17.3f\n", lines, s.command, wc, m, wc > 0 ? m / wc : 0,
                  median(small), median(task));
      std::fflush(stdout);
    }
  }
  std::printf("medians of 5 runs; is_onboarded and the main-thread task are sent while the scan runs\n");

  app.exit(0);
  main_loop.join();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
