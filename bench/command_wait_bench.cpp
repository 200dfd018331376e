// How long the page waits while the logs are read: `get_session_stats` and
// `pss4_history` over logs of 10^5 and 10^6 lines, each beside `wc -l` on
// the same file, and the wait of a small command (`is_onboarded`) and of a
// main-thread task sent while the scan runs (goal: under one frame, 16 ms).
// The application is the real one on the headless backend, its loop on a
// thread of its own as the desktop's main loop would be.
//   command_wait_bench [LINES...]   (default: 100000 1000000)
#include <fcntl.h>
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
#include "host/page/builtins.h"
#include "log_fixture.h"
#include "main/startup.h"
#include "sessions/sessions.h"
#include "support/page_calls.h"
#include "util/threads.h"

namespace {

namespace fs = std::filesystem;
using namespace velmoa;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double wc_l_ms(const fs::path& file) { return 1000 * bench::wc_l_seconds(file, 7); }

void write_logs(const fs::path& dir, long lines) {
  std::ofstream s(dir / sessions::kSessionsFile, std::ios::binary), e(dir / analytics::kEventsFile, std::ios::binary);
  bench::write_logs(s, e, lines);
}

struct Figures {
  double scan_ms, small_ms, main_task_ms;
};

// One scan with a small command and a main-thread task sent right after it.
Figures measure(const host::App& app, const std::string& scan) {
  auto t0 = Clock::now();
  auto scanned = velmoa::testing::page_invoke(app, scan);
  auto t1 = Clock::now();
  auto small = velmoa::testing::page_invoke(app, "is_onboarded");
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
  b.builtin_handler(host::builtins::handler());
  b.invoke_handler(commands::handler(commands::build_command_table(commands::build_features(dir, nullptr, {}))));
  host::App app = std::move(b.build(host::AppContext{}, backend).value());
  // The loop's own thread is the main thread.
  std::thread main_loop([&] {
    mark_main_thread();
    host::Builder::run(app);
  });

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
