#pragma once
// The tests that drive the real program on a test desktop: waiting while the
// session bus's signals are served, calls on that bus, the tray item the
// watcher lists, and programs started by the test and stopped by their PID.
#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmoa::testing::desktop {

// Polls until cond holds, serving the bus's signals (the default main
// context) meanwhile.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The desktop's session bus.
GDBusConnection* bus();

// A call on the session bus; its reply, or nullptr (with the error's text in
// `error` when given). The caller unrefs the reply.
GVariant* call(const std::string& dest, const std::string& path, const std::string& iface, const std::string& method,
               GVariant* args, const char* reply_type, std::string* error = nullptr);
// The same when only its success matters.
bool call_ok(const std::string& dest, const std::string& path, const std::string& iface, const std::string& method,
             GVariant* args);

// The unique name of the connection that owns `name`, if one does.
std::optional<std::string> name_owner(const std::string& name);

// The items the StatusNotifierWatcher lists, as it names them.
std::vector<std::string> registered_items();

// The bus name of the tray item of the program with this PID (its first item).
std::string tray_item_name(pid_t pid);
// A property of the tray item `item`, unboxed, or nullptr when it does not
// answer. The caller unrefs it.
GVariant* item_property(const std::string& item, const char* name);

// A program of the test's, its standard output and error in `log` (emptied
// first), with `env` ("NAME=value") added to the test's environment. Stopped
// (TERM, then KILL) and reaped by its PID when it goes out of scope.
class Program {
 public:
  Program(std::vector<std::string> argv, std::filesystem::path log, std::vector<std::string> env = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void stop();
  bool exited();
  bool wait_exit(std::chrono::milliseconds timeout);
  // Its exit code once it has ended by itself, else -1.
  int exit_code() const;
  pid_t pid() const { return pid_; }
  std::string log() const;

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace velmoa::testing::desktop
