/*
 * Helpers that let desktop tests talk to the session bus and manage the program under test. The
 * eventually function pumps the default main context before each check, so bus replies and signal
 * handlers run while a test waits; Program::wait_exit polls through it. The call function makes
 * blocking bus calls, and name_owner, registered_items and item_property build on it to unpack
 * their replies. Program forks a child whose output goes to a log file, and it caches the reaped
 * exit status.
 */
#include "support/desktop_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmoa::testing::desktop {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    // Drains every pending event without blocking, so handlers run before cond is checked.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // A last check after the deadline, so a condition met during the final sleep still counts.
  return cond();
}

GDBusConnection* bus() {
  // A static local, so the connection is made on first use and shared by every later call.
  static GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return c;
}

GVariant* call(const std::string& dest, const std::string& path, const std::string& iface, const std::string& method,
               GVariant* args, const char* reply_type, std::string* error) {
  GError* e = nullptr;
  // A null reply_type skips checking the reply's type; the call times out after 20000 ms.
  GVariant* r = g_dbus_connection_call_sync(bus(), dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), args,
                                            reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            20000, nullptr, &e);
  if (!r) {
    if (error) *error = e->message;
    g_error_free(e);
  }
  return r;
}

bool call_ok(const std::string& dest, const std::string& path, const std::string& iface, const std::string& method,
             GVariant* args) {
  GVariant* r = call(dest, path, iface, method, args, nullptr);
  if (r) g_variant_unref(r);
  return r != nullptr;
}

std::optional<std::string> name_owner(const std::string& name) {
  GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                     g_variant_new("(s)", name.c_str()), "(s)");
  if (!r) return std::nullopt;
  const char* owner = nullptr;
  // "&s" borrows the string from r, so it is copied into out before r is released.
  g_variant_get(r, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(r);
  return out;
}

std::vector<std::string> registered_items() {
  std::vector<std::string> out;
  GVariant* r = call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"), "(v)");
  if (!r) return out;
  GVariant* v = nullptr;
  // Properties.Get wraps the value in a variant, which "(v)" unboxes here before iterating its
  // strings.
  g_variant_get(r, "(v)", &v);
  GVariantIter it;
  g_variant_iter_init(&it, v);
  const char* s;
  while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
  g_variant_unref(v);
  g_variant_unref(r);
  return out;
}

// For example, PID 4321 gives "org.kde.StatusNotifierItem-4321-1".
std::string tray_item_name(pid_t pid) { return "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1"; }

GVariant* item_property(const std::string& item, const char* name) {
  GVariant* r = call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
  if (!r) return nullptr;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  g_variant_unref(r);
  return v;
}

Program::Program(std::vector<std::string> argv, fs::path log, std::vector<std::string> env) : log_(std::move(log)) {
  pid_ = fork();
  // Only the child runs this branch: it sends stdout and stderr to the log, adds env, then
  // replaces itself with argv[0].
  if (pid_ == 0) {
    int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    for (auto& e : env) putenv(e.data());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only if execv fails; _exit skips the parent's cleanup, which the child copied.
    _exit(127);
  }
}

Program::~Program() { stop(); }

void Program::stop() {
  // No signal is sent when fork failed or the child has already been reaped.
  if (pid_ <= 0 || exited()) return;
  kill(pid_, SIGTERM);
  // The program gets 30 s to end on TERM, then it is killed and waited for again so it is still
  // reaped.
  if (!wait_exit(30s)) {
    kill(pid_, SIGKILL);
    wait_exit(30s);
  }
}

bool Program::exited() {
  // The status is kept because a reaped PID cannot be waited on again.
  if (status_) return true;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
  return status_.has_value();
}

bool Program::wait_exit(std::chrono::milliseconds timeout) {
  return eventually([&] { return exited(); }, timeout);
}

// Returns -1 when the program has not been reaped yet or was ended by a signal.
int Program::exit_code() const { return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1; }

std::string Program::log() const {
  std::ifstream in(log_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace velmoa::testing::desktop
