// What the log benchmarks share: practice and event logs of realistic lines,
// and the time `wc -l` takes on a file (spawned, as a user would run it).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "analytics/events.h"
#include "sessions/sessions.h"
#include "util/json.h"

extern char** environ;

namespace velmoa::bench {

// `lines` practices and as many events, one check-in in ten.
inline void write_logs(std::ostream& sessions, std::ostream& events, long lines) {
  for (long i = 0; i < lines; ++i) {
    velmoa::sessions::SessionRecord r;
    r.session_id = "b7c1e2d4-" + std::to_string(i);
    r.started_at = "2026-12-14T08:30:00.000Z";
    r.technique_name = i % 2 ? "Box breathing" : "Body scan";
    r.technique_kind = i % 2 ? "breathing" : "mindfulness";
    r.intended_duration_sec = 60;
    r.actual_duration_sec = 55 + i % 5;
    r.completed = i % 3 != 0;
    sessions << velmoa::sessions::session_line(r);
    Json meta = i % 10 == 0 ? Json{{"answers", {1, 2, 3, 4}}, {"score", 8}}
                            : Json{{"interval_min", 90}, {"label", "calm"}, {"score", 100}, {"snoozed", false}};
    events << velmoa::analytics::event_line(i % 10 == 0 ? "pss4" : "reminder_fired", meta,
                                            std::chrono::system_clock::time_point(std::chrono::seconds(1765700000 + i * 60)));
  }
}

// The median of `runs` runs of `wc -l FILE`, in seconds; 0 when it cannot start.
inline double wc_l_seconds(const std::filesystem::path& file, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::string path = file.string();
    char* argv[] = {const_cast<char*>("wc"), const_cast<char*>("-l"), path.data(), nullptr};
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    const int spawned = posix_spawnp(&pid, "wc", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) return 0;
    int status = 0;
    waitpid(pid, &status, 0);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace velmoa::bench
