#pragma once
// Namespace linux_impl, not linux: GNU C++ predefines `linux` as a macro.
// The working-pattern signals of an X11 desktop, each on an X connection of
// its own (the display from $DISPLAY unless one is given):
// - the seconds since the last input, from the MIT-SCREEN-SAVER extension;
// - a running count of key presses, from XInput 2 raw key events on the root
//   window, counted on a thread of its own (no key codes are kept);
// - the frontmost application: the window in _NET_ACTIVE_WINDOW, named by its
//   _GTK_APPLICATION_ID or else the class part of its WM_CLASS; a window of
//   this process counts as none.
// Without a display or the extension a source reports nothing known (no idle
// time, no keys, no application) and says so once on standard error.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/frontmost_app.h"
#include "platform/input_activity.h"

struct xcb_connection_t;

namespace velmoa::platform::linux_impl {

// One X connection, opened on first use and given up when the server goes.
class XConnection {
 public:
  XConnection(std::optional<std::string> display, std::string source);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  // The connection, or null (the reason said once on standard error).
  xcb_connection_t* get();
  std::uint32_t root() const { return root_; }
  // Writes "<source>: <reason>" to standard error the first time only.
  void report(const std::string& reason);

 private:
  std::optional<std::string> display_;
  std::string source_;
  xcb_connection_t* conn_ = nullptr;
  std::uint32_t root_ = 0;
  bool reported_ = false;
};

class X11KeyCounter {
 public:
  explicit X11KeyCounter(std::optional<std::string> display = std::nullopt);
  ~X11KeyCounter();
  std::uint32_t count() const { return count_.load(); }
  // True while every key press is counted: from when the counter listens
  // until the server goes.
  bool listening() const { return listening_.load(); }

 private:
  void run(std::optional<std::string> display);

  std::atomic<std::uint32_t> count_{0};
  std::atomic<bool> listening_{false};
  int stop_fd_ = -1;
  std::thread thread_;
};

class X11InputActivity : public InputActivity {
 public:
  explicit X11InputActivity(std::optional<std::string> display = std::nullopt);
  std::optional<double> seconds_since_last_input() override;
  // None until the counter listens, and again once it has lost the server.
  std::optional<std::uint32_t> key_down_count() override;
  bool counting_keys() const { return keys_.listening(); }

 private:
  std::mutex mu_;
  XConnection idle_;
  bool checked_ = false;
  bool has_extension_ = false;
  X11KeyCounter keys_;
};

class X11FrontmostApp : public FrontmostApp {
 public:
  explicit X11FrontmostApp(std::optional<std::string> display = std::nullopt);
  std::optional<std::string> identifier() override;

 private:
  std::uint32_t atom(const char* name);

  std::mutex mu_;
  XConnection x_;
  std::uint32_t active_ = 0, pid_ = 0, app_id_ = 0, utf8_ = 0;
};

}  // namespace velmoa::platform::linux_impl
