// From exec to the tray item registered with the desktop's tray: Velmoa
// beside a minimal GTK program that registers one item, measured in turns in
// the same run. Needs a desktop with a tray:
//   bash scripts/with-virtual-desktop.sh build/bench/tray_start_bench
// Velmoa starts with a fresh home of its own each time.
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The session bus is opened on the first call and kept for the whole run. It is null when no
// session bus can be reached, and main checks this before any start.
GDBusConnection* bus() {
  static GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return c;
}

bool registered(pid_t pid) {
  // Reads the watcher's RegisteredStatusNotifierItems property with a five-second timeout. A
  // failed call counts as not registered yet, so the polling loop simply asks again.
  GVariant* r = g_dbus_connection_call_sync(
      bus(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return false;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  // Items are matched by the pid inside the registered name. For pid 4321 the needle is
  // "StatusNotifierItem-4321-", and the trailing dash keeps pid 432 from matching it.
  std::string needle = "StatusNotifierItem-" + std::to_string(pid) + "-";
  bool found = false;
  GVariantIter it;
  g_variant_iter_init(&it, v);
  const char* s;
  while (g_variant_iter_next(&it, "&s", &s))
    if (std::string(s).find(needle) != std::string::npos) found = true;
  g_variant_unref(v);
  g_variant_unref(r);
  return found;
}

// Seconds from exec to the registered item; -1 when it did not come.
double one_start(const char* program, const fs::path& home) {
  // Each start gets an emptied home, so neither program finds files left by an earlier turn.
  fs::remove_all(home);
  fs::create_directories(home);
  // The clock starts before fork, so the time covers forking and exec as well as the program's own
  // start.
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(program, program, nullptr);
    _exit(127);
  }
  double seconds = -1;
  while (Clock::now() - t0 < std::chrono::seconds(60)) {
    // Polls every 2 ms for up to 60 s. A child that exits before registering gives -1 at once
    // rather than waiting out the limit.
    if (registered(pid)) {
      seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      break;
    }
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The child is stopped and reaped in both outcomes, so no process stays behind into the next
  // turn.
  kill(pid, SIGTERM);
  int st;
  waitpid(pid, &st, 0);
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // With the five samples taken by main, this is the third smallest. For an even count it would
  // take the upper of the two middle values.
  return v[v.size() / 2];
}

}  // namespace

int main() {
  if (!bus()) {
    std::fprintf(stderr, "no session bus: run inside scripts/with-virtual-desktop.sh\n");
    return 1;
  }
  fs::path home = fs::temp_directory_path() / ("velmoa-tray-bench-" + std::to_string(getpid()));
  std::vector<double> app, floor;
  // The floor and Velmoa alternate within each turn, so a change in the desktop's load during the
  // run falls on both alike.
  for (int i = 0; i < 5; ++i) {
    double f = one_start(TRAY_FLOOR_PROGRAM, home);
    double a = one_start(VELMOA_EXECUTABLE, home);
    if (f < 0 || a < 0) {
      std::fprintf(stderr, "a start did not register its tray item\n");
      fs::remove_all(home);
      return 1;
    }
    floor.push_back(f);
    app.push_back(a);
  }
  fs::remove_all(home);
  double a = median(app), f = median(floor);
  std::printf("exec to registered tray item, median of 5\n");
  std::printf("  minimal GTK program: %.3f s\n", f);
  std::printf("  velmoa:              %.3f s\n", a);
  std::printf("  ratio:               %.2f (goal at most 1.50)\n", a / f);
  return 0;
}
