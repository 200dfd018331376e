#pragma once
// Namespace linux_impl, not linux: GNU C++ predefines `linux` as a macro.
// The frontmost application on KDE Plasma. KWin gives ordinary clients no
// Wayland protocol for the windows of others; what it has is its scripting
// interface on the session bus (org.kde.KWin, /Scripting). A small script
// of ours, loaded into KWin, calls this program back over the bus each time
// a window is activated, with the window's class (its app_id or WM_CLASS),
// desktop file name and process id; only calls from the bus name that owns
// org.kde.KWin are taken. A window of this process counts as none. Without
// KWin's scripting the application is unknown, said once on standard error.
// The script is unloaded again when this object goes.
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/frontmost_app.h"

namespace velmoa::platform::linux_impl::kde {

class KWinFrontmostApp : public FrontmostApp {
 public:
  // The session bus from the environment; `own_pid` is this program's.
  explicit KWinFrontmostApp(pid_t own_pid = 0);
  ~KWinFrontmostApp() override;
  KWinFrontmostApp(const KWinFrontmostApp&) = delete;
  KWinFrontmostApp& operator=(const KWinFrontmostApp&) = delete;

  std::optional<std::string> identifier() override;
  // True once KWin runs the script (it has reported the active window once).
  bool available();

  // The script's text for a reply to `bus_name` at `path`.
  static std::string script_text(const std::string& bus_name, const std::string& path);

  struct Loop;
  // The script's call: the activated window, or none ("" as its class).
  void activated(const std::string& window_class, const std::string& desktop_file, pid_t pid);
  void report(const std::string& reason);

 private:
  std::mutex mu_;
  pid_t own_pid_;
  bool heard_ = false;
  std::optional<std::string> current_;
  bool reported_ = false;
  std::unique_ptr<Loop> loop_;
};

}  // namespace velmoa::platform::linux_impl::kde
