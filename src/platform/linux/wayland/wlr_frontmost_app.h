#pragma once
// Namespace linux_impl, not linux: GNU C++ predefines `linux` as a macro.
// The frontmost application on a wlroots desktop (sway and its kin): the
// app_id of the toplevel window that zwlr_foreign_toplevel_manager_v1 reports
// activated, as of its last complete batch of changes. A window of this
// program (an app_id among the ones it is given) counts as none, as does a
// window without an app_id. Without the protocol the application is unknown,
// said once on standard error.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/frontmost_app.h"

struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

namespace velmoa::platform::linux_impl::wayland {

class Connection;

class WlrFrontmostApp : public FrontmostApp {
 public:
  // `own_app_ids`: the app ids (or X classes) of this program's windows.
  explicit WlrFrontmostApp(std::vector<std::string> own_app_ids, std::optional<std::string> display = std::nullopt);
  ~WlrFrontmostApp() override;
  WlrFrontmostApp(const WlrFrontmostApp&) = delete;
  WlrFrontmostApp& operator=(const WlrFrontmostApp&) = delete;

  std::optional<std::string> identifier() override;
  // True while the compositor's list of toplevels is read.
  bool available();

  struct Toplevel {
    WlrFrontmostApp* owner = nullptr;
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    std::string app_id, pending_app_id;
    bool activated = false, pending_activated = false;
  };
  // The protocol's events; the compositor's thread calls them.
  void added(zwlr_foreign_toplevel_handle_v1* handle);
  void done(Toplevel* t);
  void closed(Toplevel* t);
  void finished();

 private:
  void report(const std::string& reason);

  std::mutex mu_;
  std::vector<std::string> own_;
  std::unique_ptr<Connection> conn_;
  zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
  std::vector<std::unique_ptr<Toplevel>> toplevels_;
  Toplevel* active_ = nullptr;
  bool working_ = false;
  bool reported_ = false;
};

}  // namespace velmoa::platform::linux_impl::wayland
