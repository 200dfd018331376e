#pragma once
// Helpers of the desktop input/output tests: programs the tests start and stop
// by their PID, waiting for conditions, and a private bus with a notification
// server of the test's own.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmoa::testing {

// Polls until pred holds or the (generous) deadline passes.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds deadline = std::chrono::seconds(60));

// A program started by the test; its standard output and error go to `log`.
// Stopped (TERM, then KILL) and reaped when it goes out of scope.
class Child {
 public:
  Child(std::vector<std::string> argv, std::filesystem::path log,
        std::map<std::string, std::optional<std::string>> env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the program to end; its exit status, or none when it did not end in time.
  std::optional<int> wait_exit(std::chrono::milliseconds deadline = std::chrono::seconds(30));
  void stop();
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path log_;
};

// Runs a program to its end; true when it exits 0. Output is dropped.
bool run(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env = {});
// The same, with its standard output.
std::string capture(const std::vector<std::string>& argv,
                    const std::map<std::string, std::optional<std::string>>& env = {});

// A folder of the test's own, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  void write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// A session bus of the test's own with dunst as its notification server. The
// bus knows no services to start on demand, so a notification sent while no
// server runs finds none.
class NotificationDesk {
 public:
  NotificationDesk();
  ~NotificationDesk();

  const std::string& address() const { return address_; }
  std::map<std::string, std::optional<std::string>> env() const;
  bool start_dunst();
  void stop_dunst();
  // Notifications on the screen now.
  int displayed() const;
  // Picks the action with this key from the shown notification's menu.
  bool pick(const std::string& key) const;
  bool dunstctl(const std::vector<std::string>& args) const;

 private:
  TempDir dir_;
  std::optional<Child> bus_;
  std::optional<Child> dunst_;
  std::string address_;
};

}  // namespace velmoa::testing
