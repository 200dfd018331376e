#pragma once
// Namespace linux_impl, not linux: GNU C++ predefines `linux` as a macro.
// A connection to the Wayland compositor (the socket from $WAYLAND_DISPLAY
// unless one is given), its globals read once, and a thread of its own that
// dispatches the compositor's events to the listeners of the objects bound on
// it. Also the plain list of the globals a compositor offers, which tells
// what kind of desktop it is.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/result.h"

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace velmoa::platform::linux_impl::wayland {

struct Global {
  std::uint32_t name = 0;
  std::string interface;
  std::uint32_t version = 0;
};

// The globals of the compositor on `display`; an error when none answers.
Result<std::vector<Global>> list_globals(const std::optional<std::string>& display = std::nullopt);
bool offers(const std::vector<Global>& globals, std::string_view interface);
// Only the interfaces' names, for telling the kind of desktop; none when no
// compositor answers.
std::optional<std::set<std::string>> global_interface_names(const std::optional<std::string>& display = std::nullopt);

class Connection {
 public:
  // Connects and reads the globals; an error when no compositor answers.
  static Result<std::unique_ptr<Connection>> open(const std::optional<std::string>& display);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  wl_display* display() const { return display_; }
  const std::vector<Global>& globals() const { return globals_; }
  bool offers(std::string_view interface) const { return wayland::offers(globals_, interface); }
  // Binds the first global of the interface, at its version or `max_version`
  // when that is lower; null when the compositor does not offer it.
  void* bind(const wl_interface* interface, std::uint32_t max_version, std::uint32_t* bound = nullptr);
  // Sends what is queued and waits until the compositor has answered it.
  bool roundtrip();

  // From here on the compositor's events are dispatched on a thread of the
  // connection's own; `lost` runs there once when the compositor goes away.
  void start(std::function<void()> lost);
  // Ends the dispatching (also done by the destructor); the bound objects
  // may be destroyed after it.
  void stop();

 private:
  Connection() = default;
  void run();

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  std::vector<Global> globals_;
  std::function<void()> lost_;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace velmoa::platform::linux_impl::wayland
