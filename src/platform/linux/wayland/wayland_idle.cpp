#include "platform/linux/wayland/wayland_idle.h"

#include <wayland-client.h>

#include <cstdio>

#include "ext-idle-notify-v1-client.h"
#include "kde-idle-client.h"
#include "platform/linux/wayland/wayland_connection.h"

namespace velmoa::platform::linux_impl::wayland {
namespace {

void ext_idled(void* data, ext_idle_notification_v1*) { static_cast<WaylandInputActivity*>(data)->idled(); }
void ext_resumed(void* data, ext_idle_notification_v1*) { static_cast<WaylandInputActivity*>(data)->resumed(); }
const ext_idle_notification_v1_listener kExtListener = {ext_idled, ext_resumed};

void kde_idle(void* data, org_kde_kwin_idle_timeout*) { static_cast<WaylandInputActivity*>(data)->idled(); }
void kde_resumed(void* data, org_kde_kwin_idle_timeout*) { static_cast<WaylandInputActivity*>(data)->resumed(); }
const org_kde_kwin_idle_timeout_listener kKdeListener = {kde_idle, kde_resumed};

constexpr const char* kSource = "idle time unavailable";

}  // namespace

WaylandInputActivity::WaylandInputActivity(std::optional<std::string> display) {
  auto c = Connection::open(display);
  if (!c) {
    report(c.error());
    return;
  }
  conn_ = std::move(c).value();
  seat_ = static_cast<wl_seat*>(conn_->bind(&wl_seat_interface, 1));
  if (!seat_) {
    report("the Wayland compositor offers no seat");
    return;
  }
  const auto timeout = static_cast<std::uint32_t>(kTimeout.count());
  if ((ext_notifier_ = static_cast<ext_idle_notifier_v1*>(conn_->bind(&ext_idle_notifier_v1_interface, 1)))) {
    protocol_ = "ext_idle_notifier_v1";
    ext_notification_ = ext_idle_notifier_v1_get_idle_notification(ext_notifier_, timeout, seat_);
    ext_idle_notification_v1_add_listener(ext_notification_, &kExtListener, this);
  } else if ((kde_idle_ = static_cast<org_kde_kwin_idle*>(conn_->bind(&org_kde_kwin_idle_interface, 1)))) {
    protocol_ = "org_kde_kwin_idle";
    kde_timeout_ = org_kde_kwin_idle_get_idle_timeout(kde_idle_, seat_, timeout);
    org_kde_kwin_idle_timeout_add_listener(kde_timeout_, &kKdeListener, this);
  } else {
    report("the Wayland compositor offers neither ext_idle_notifier_v1 nor org_kde_kwin_idle");
    return;
  }
  if (!conn_->roundtrip()) {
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

WaylandInputActivity::~WaylandInputActivity() {
  if (!conn_) return;
  conn_->stop();
  if (ext_notification_) ext_idle_notification_v1_destroy(ext_notification_);
  if (ext_notifier_) ext_idle_notifier_v1_destroy(ext_notifier_);
  if (kde_timeout_) org_kde_kwin_idle_timeout_release(kde_timeout_);
  if (kde_idle_) org_kde_kwin_idle_destroy(kde_idle_);
  if (seat_) wl_seat_destroy(seat_);
  wl_display_flush(conn_->display());
}

void WaylandInputActivity::report(const std::string& reason) {
  if (reported_) return;
  reported_ = true;
  std::fprintf(stderr, "%s: %s\n", kSource, reason.c_str());
}

void WaylandInputActivity::idled() {
  std::lock_guard lock(mu_);
  idle_since_ = Clock::now();
}

void WaylandInputActivity::resumed() {
  std::lock_guard lock(mu_);
  idle_since_.reset();
}

std::optional<double> WaylandInputActivity::seconds_since_last_input() {
  std::lock_guard lock(mu_);
  if (!working_) return std::nullopt;
  if (!idle_since_) return 0.0;
  return std::chrono::duration<double>(Clock::now() - *idle_since_ + kTimeout).count();
}

std::optional<std::uint32_t> WaylandInputActivity::key_down_count() {
  no_keys_.say();
  return std::nullopt;
}

}  // namespace velmoa::platform::linux_impl::wayland
