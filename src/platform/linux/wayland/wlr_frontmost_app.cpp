#include "platform/linux/wayland/wlr_frontmost_app.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/linux/wayland/wayland_connection.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace velmoa::platform::linux_impl::wayland {
namespace {

using Toplevel = WlrFrontmostApp::Toplevel;

Toplevel* of(void* data) { return static_cast<Toplevel*>(data); }

void on_title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1*, const char* app_id) {
  of(data)->pending_app_id = app_id ? app_id : "";
}
void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void on_state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
  bool activated = false;
  const auto* s = static_cast<const std::uint32_t*>(states->data);
  for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i)
    activated = activated || s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
  of(data)->pending_activated = activated;
}
void on_done(void* data, zwlr_foreign_toplevel_handle_v1*) { of(data)->owner->done(of(data)); }
void on_closed(void* data, zwlr_foreign_toplevel_handle_v1*) { of(data)->owner->closed(of(data)); }
void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

const zwlr_foreign_toplevel_handle_v1_listener kHandleListener = {
    on_title, on_app_id, on_output, on_output, on_state, on_done, on_closed, on_parent};

void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
  static_cast<WlrFrontmostApp*>(data)->added(handle);
}
void on_finished(void* data, zwlr_foreign_toplevel_manager_v1*) { static_cast<WlrFrontmostApp*>(data)->finished(); }

const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {on_toplevel, on_finished};

constexpr const char* kSource = "frontmost application unavailable";

}  // namespace

WlrFrontmostApp::WlrFrontmostApp(std::vector<std::string> own_app_ids, std::optional<std::string> display)
    : own_(std::move(own_app_ids)) {
  auto c = Connection::open(display);
  if (!c) {
    report(c.error());
    return;
  }
  conn_ = std::move(c).value();
  manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
      conn_->bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
  if (!manager_) {
    report("the Wayland compositor offers no zwlr_foreign_toplevel_manager_v1");
    return;
  }
  zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &kManagerListener, this);
  // The windows already open, each with its first batch of changes.
  if (!conn_->roundtrip() || !conn_->roundtrip()) {
    report("the Wayland compositor did not answer");
    return;
  }
  working_ = true;
  conn_->start([this] {
    std::lock_guard lock(mu_);
    working_ = false;
    report("lost the connection to the Wayland compositor");
  });
}

WlrFrontmostApp::~WlrFrontmostApp() {
  if (!conn_) return;
  conn_->stop();
  for (auto& t : toplevels_) zwlr_foreign_toplevel_handle_v1_destroy(t->handle);
  if (manager_) {
    zwlr_foreign_toplevel_manager_v1_stop(manager_);
    zwlr_foreign_toplevel_manager_v1_destroy(manager_);
  }
  wl_display_flush(conn_->display());
}

void WlrFrontmostApp::report(const std::string& reason) {
  if (reported_) return;
  reported_ = true;
  std::fprintf(stderr, "%s: %s\n", kSource, reason.c_str());
}

void WlrFrontmostApp::added(zwlr_foreign_toplevel_handle_v1* handle) {
  std::lock_guard lock(mu_);
  auto t = std::make_unique<Toplevel>();
  t->owner = this;
  t->handle = handle;
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, t.get());
  toplevels_.push_back(std::move(t));
}

void WlrFrontmostApp::done(Toplevel* t) {
  std::lock_guard lock(mu_);
  t->app_id = t->pending_app_id;
  t->activated = t->pending_activated;
  if (t->activated) {
    active_ = t;
  } else if (active_ == t) {
    active_ = nullptr;
  }
}

void WlrFrontmostApp::closed(Toplevel* t) {
  std::lock_guard lock(mu_);
  if (active_ == t) active_ = nullptr;
  zwlr_foreign_toplevel_handle_v1_destroy(t->handle);
  std::erase_if(toplevels_, [t](const std::unique_ptr<Toplevel>& p) { return p.get() == t; });
}

void WlrFrontmostApp::finished() {
  std::lock_guard lock(mu_);
  working_ = false;
  active_ = nullptr;
  zwlr_foreign_toplevel_manager_v1_destroy(manager_);
  manager_ = nullptr;
  report("the Wayland compositor stopped listing its windows");
}

bool WlrFrontmostApp::available() {
  std::lock_guard lock(mu_);
  return working_;
}

std::optional<std::string> WlrFrontmostApp::identifier() {
  std::lock_guard lock(mu_);
  if (!working_ || !active_ || active_->app_id.empty()) return std::nullopt;
  if (std::find(own_.begin(), own_.end(), active_->app_id) != own_.end()) return std::nullopt;
  return active_->app_id;
}

}  // namespace velmoa::platform::linux_impl::wayland
