/*
 * Starts helper programs and reaps them, polls for conditions, and keeps temporary folders, for
 * tests that need a private D-Bus session bus with dunst as the notification server. A Child is
 * spawned with stdin from /dev/null and stdout and stderr appended to one log file, in the test's
 * environment with the overrides applied. run and capture are short-lived Child objects that are
 * waited on. NotificationDesk writes the bus configuration, a menu script and a dunstrc into its
 * TempDir and starts dbus-daemon at once. dunst starts only on request, and every command reaches
 * the private bus through env().
 */
#include "desktop_io.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace velmoa::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The predicate is tried before the deadline is checked, so it gets one last try after the
// deadline passes, with 50 ms between tries.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

namespace {

// Copies the current environment into a sorted map. An override with a value sets the variable,
// and one without a value removes it.
std::vector<std::string> environment(const std::map<std::string, std::optional<std::string>>& overrides) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : overrides) {
    if (v)
      vars[k] = *v;
    else
      vars.erase(k);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

// The pointers point into v's strings, so v must outlive them unchanged. The list ends with a
// null, as argv and envp need.
std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

Child::Child(std::vector<std::string> argv, fs::path log, std::map<std::string, std::optional<std::string>> env)
    : log_(std::move(log)) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Order matters: fd 1 must be open on the log before fd 2 is made a duplicate of it, so both
  // streams land in the same file.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  auto envs = environment(env);
  auto argp = pointers(argv);
  auto envp = pointers(envs);
  // On failure pid_ is -1, so wait_exit and stop do nothing.
  if (posix_spawnp(&pid_, argp[0], &fa, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
}

Child::~Child() { stop(); }

std::optional<int> Child::wait_exit(std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t done = 0;
  bool ended = eventually(
      [&] {
        // With WNOHANG this does not block. A negative result, such as no such child, also ends
        // the wait.
        done = waitpid(pid_, &status, WNOHANG);
        return done == pid_ || done < 0;
      },
      deadline);
  if (!ended) return std::nullopt;
  // pid_ is cleared once the child is reaped or gone, so a later stop or the destructor cannot
  // signal a reused PID.
  pid_ = -1;
  if (done < 0) return std::nullopt;
  // A child killed by a signal reports 128 plus the signal number, as shells do; SIGTERM (15)
  // gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Child::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Kept because a timed-out wait_exit leaves pid_ set, while a failed waitpid clears it; the
  // check on pid_ after the wait tells these two cases apart.
  pid_t pid = pid_;
  if (!wait_exit(10s) && pid_ > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid_ = -1;
  }
}

std::string Child::output() const {
  std::ifstream in(log_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool run(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env) {
  // Output goes to /dev/null. The result is also false if the program did not start or did not end
  // within 60 s, in which case the destructor terminates it.
  Child c(argv, "/dev/null", env);
  auto status = c.wait_exit(60s);
  return status && *status == 0;
}

std::string capture(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env) {
  TempDir dir;
  Child c(argv, dir / "out", env);
  // Whatever was written by the deadline is returned, even if the program is still running.
  c.wait_exit(60s);
  return c.output();
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "velmoa-io-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of the template in place.
  char* made = mkdtemp(tmpl.data());
  path_ = made ? fs::path(made) : fs::path(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& text) const {
  // Each call replaces the whole file, and pick() depends on that.
  std::ofstream(path_ / name, std::ios::binary) << text;
}

// --- A bus with dunst --------------------------------------------------------

NotificationDesk::NotificationDesk() {
  address_ = "unix:path=" + (dir_ / "bus").string();
  // Allows every send, eavesdrop and name ownership. It lists no service directories, so nothing
  // is started on demand.
  dir_.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>)" + address_ + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
  // dunst hands the menu of a notification's actions, one "#label (summary) [id,key]"
  // line each, to this stand-in for a menu program, which picks the key named in the file "pick".
  dir_.write("pick.sh", "#!/bin/sh\ngrep -F \",$(cat '" + (dir_ / "pick").string() + "')]\" | head -n 1\n");
  // Makes the script runnable for dunst; the permissions are set to these bits, not added to the
  // old ones.
  fs::permissions(dir_ / "pick.sh", fs::perms::owner_all);
  dir_.write("dunstrc", "[global]\n"
                        "    monitor = 0\n    follow = none\n    origin = top-right\n    offset = 10x50\n"
                        "    width = 320\n    height = 200\n    idle_threshold = 0\n    show_indicators = no\n"
                        "    dmenu = " + (dir_ / "pick.sh").string() + "\n"
                        "    browser = /bin/true\n"
                        "    mouse_left_click = do_action, close_current\n"
                        "[urgency_low]\n    timeout = 10\n[urgency_normal]\n    timeout = 10\n"
                        "[urgency_critical]\n    timeout = 0\n");
  // --nofork keeps the daemon itself at the Child's PID, so stopping the Child ends the bus.
  bus_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
                                        "--nopidfile"},
               dir_ / "bus.log");
  // Waits for the socket file to appear; the result is not checked.
  eventually([&] { return fs::exists(dir_ / "bus"); });
}

NotificationDesk::~NotificationDesk() {
  dunst_.reset();
  bus_.reset();
}

std::map<std::string, std::optional<std::string>> NotificationDesk::env() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", address_}, {"NO_AT_BRIDGE", "1"}};
}

bool NotificationDesk::start_dunst() {
  dunst_.emplace(std::vector<std::string>{"dunst", "-config", (dir_ / "dunstrc").string()}, dir_ / "dunst.log", env());
  // dunst counts as ready once dunstctl gets an answer from it over the bus.
  return eventually([&] { return dunstctl({"is-paused"}); });
}

void NotificationDesk::stop_dunst() { dunst_.reset(); }

bool NotificationDesk::dunstctl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"dunstctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, env());
}

int NotificationDesk::displayed() const {
  std::string out = capture({"dunstctl", "count", "displayed"}, env());
  // Gives -1 when dunstctl printed nothing; "2\n" gives 2.
  return out.empty() ? -1 : std::atoi(out.c_str());
}

bool NotificationDesk::pick(const std::string& key) const {
  // "context" makes dunst run pick.sh as its menu. The script keeps the first line that contains
  // ",key]", so "open" selects "#Open (s) [3,open]".
  dir_.write("pick", key);
  return dunstctl({"context"});
}

}  // namespace velmoa::testing
