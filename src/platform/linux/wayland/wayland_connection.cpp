/*
 * Connects to a Wayland compositor and keeps a live list of its globals. Connection::open connects
 * and attaches a registry listener that adds and removes entries in globals_. It then waits one
 * roundtrip so the initial list is complete. Callers bind what they need and then call start,
 * which hands event dispatching to a thread. That thread runs until stop signals it through an
 * eventfd or the connection fails, which runs the lost callback. list_globals and
 * global_interface_names open a connection only to read that list.
 */
#include "platform/linux/wayland/wayland_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velmoa::platform::linux_impl::wayland {
namespace {

// The data pointer is the Connection's globals_ vector; each advertised global is appended.
void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  static_cast<std::vector<Global>*>(data)->push_back(Global{name, interface, version});
}

void on_global_remove(void* data, wl_registry*, std::uint32_t name) {
  auto* globals = static_cast<std::vector<Global>*>(data);
  // Removes by the global's numeric name; a name not in the list changes nothing.
  std::erase_if(*globals, [name](const Global& g) { return g.name == name; });
}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

// Names the socket that was tried: the given display, else WAYLAND_DISPLAY, else wayland-0. With
// nothing given, WAYLAND_DISPLAY unset and ECONNREFUSED, the text ends "on wayland-0 (Connection
// refused)".
std::string no_compositor(const std::optional<std::string>& display) {
  std::string name = display ? *display : "";
  if (name.empty()) {
    const char* env = std::getenv("WAYLAND_DISPLAY");
    name = env && *env ? env : "wayland-0";
  }
  int e = errno;
  return "no Wayland compositor answers on " + name + (e ? std::string(" (") + std::strerror(e) + ")" : "");
}

}  // namespace

bool offers(const std::vector<Global>& globals, std::string_view interface) {
  return std::any_of(globals.begin(), globals.end(), [&](const Global& g) { return g.interface == interface; });
}

Result<std::vector<Global>> list_globals(const std::optional<std::string>& display) {
  auto c = Connection::open(display);
  if (!c) return err(c.error());
  // The globals are copied out, and the connection closes when c goes out of scope.
  return c.value()->globals();
}

std::optional<std::set<std::string>> global_interface_names(const std::optional<std::string>& display) {
  auto globals = list_globals(display);
  // Any failure to connect becomes nullopt, while a compositor offering no globals gives an empty
  // set.
  if (!globals) return std::nullopt;
  std::set<std::string> names;
  for (const Global& g : globals.value()) names.insert(g.interface);
  return names;
}

Result<std::unique_ptr<Connection>> Connection::open(const std::optional<std::string>& display) {
  // Cleared so that no_compositor reports only the failed connect's own error, or none.
  errno = 0;
  wl_display* d = wl_display_connect(display ? display->c_str() : nullptr);
  if (!d) return err(no_compositor(display));
  // The constructor is private, so each Connection is made here on the heap. This keeps globals_,
  // whose address the listener holds, from moving.
  std::unique_ptr<Connection> c(new Connection());
  c->display_ = d;
  c->registry_ = wl_display_get_registry(d);
  wl_registry_add_listener(c->registry_, &kRegistryListener, &c->globals_);
  // Waits until the registry has announced the globals present now, so globals_ is complete on
  // return.
  if (wl_display_roundtrip(d) < 0) return err("the Wayland compositor did not answer");
  return c;
}

Connection::~Connection() {
  // Dispatching stops before the registry and display are destroyed, since the thread still uses
  // display_.
  stop();
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
}

void* Connection::bind(const wl_interface* interface, std::uint32_t max_version, std::uint32_t* bound) {
  for (const Global& g : globals_) {
    if (g.interface != interface->name) continue;
    // Binds at the lowest of three versions: the compositor's, the caller's cap, and the client
    // header's. Offered 4, capped at 3, header 5, it binds 3.
    std::uint32_t v = std::min({g.version, max_version, static_cast<std::uint32_t>(interface->version)});
    if (bound) *bound = v;
    return wl_registry_bind(registry_, g.name, interface, v);
  }
  return nullptr;
}

bool Connection::roundtrip() { return wl_display_roundtrip(display_) >= 0; }

void Connection::start(std::function<void()> lost) {
  // A second start while the thread runs is ignored and keeps the first lost callback.
  if (thread_.joinable()) return;
  lost_ = std::move(lost);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { run(); });
}

void Connection::stop() {
  if (!thread_.joinable()) return;
  std::uint64_t one = 1;
  // Writing 1 makes the eventfd readable, which wakes run's poll.
  if (write(stop_fd_, &one, sizeof one) < 0) {
  }
  thread_.join();
  close(stop_fd_);
  stop_fd_ = -1;
}

void Connection::run() {
  wl_display* d = display_;
  pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    // prepare_read refuses while events are already queued, so those are dispatched first. A
    // dispatch error leaves this loop, and the display-error check below ends the thread.
    while (wl_display_prepare_read(d) != 0) {
      if (wl_display_dispatch_pending(d) < 0) break;
    }
    if (wl_display_get_error(d)) break;
    // Queued requests are sent before sleeping, so the compositor can answer them.
    wl_display_flush(d);
    // Waits on the socket and the eventfd with no timeout. An interrupt retries; any other error
    // ends the thread as lost.
    if (poll(fds, 2, -1) < 0) {
      wl_display_cancel_read(d);
      if (errno == EINTR) continue;
      break;
    }
    // A stop request cancels the prepared read and returns without calling lost_.
    if (fds[1].revents) {
      wl_display_cancel_read(d);
      return;
    }
    // Hangup and errors also go through read_events, whose failure ends the loop.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (wl_display_read_events(d) < 0) break;
    } else {
      wl_display_cancel_read(d);
    }
    if (wl_display_dispatch_pending(d) < 0) break;
  }
  // Reached only by breaking out on a failure, since the stop path returns above; lost_ runs on
  // this thread.
  if (lost_) lost_();
}

}  // namespace velmoa::platform::linux_impl::wayland
