#pragma once
// Namespace linux_impl, not linux: GNU C++ predefines `linux` as a macro.
// Global shortcuts through the desktop portal's GlobalShortcuts interface
// (org.freedesktop.portal.GlobalShortcuts on the session bus), the way a
// Wayland desktop hands them out: a session of the program's own, the
// shortcut bound in it with the combination as its preferred trigger (the
// desktop may ask the user to confirm it, and the user may choose another
// one; a desktop that binds it as the session is made, as KDE Plasma 5.27
// does, is not asked again), and its Activated and Deactivated signals,
// taken only from the portal that owns the session, as a press and a
// release on the main thread.
// Registering only starts the portal's calls; their answers come on the main
// loop, so a portal that hangs holds nothing else up. When no portal answers,
// the portal has no GlobalShortcuts interface, the session cannot be made or
// the desktop refuses the binding, that is said once on standard error
// ("global-shortcut register failed: " and the reason).
#include <memory>
#include <optional>
#include <string>

#include "platform/global_shortcut.h"

namespace velmoa::platform::linux_impl::portal {

class PortalGlobalShortcuts : public GlobalShortcuts {
 public:
  // The session bus from the environment, or the bus at `bus_address`.
  explicit PortalGlobalShortcuts(std::optional<std::string> bus_address = std::nullopt);
  ~PortalGlobalShortcuts() override;
  PortalGlobalShortcuts(const PortalGlobalShortcuts&) = delete;
  PortalGlobalShortcuts& operator=(const PortalGlobalShortcuts&) = delete;

  // Main thread. Fails at once only without a bus, or when this object
  // already holds a shortcut.
  Status register_shortcut(const Shortcut& shortcut, Handler handler) override;

  // The portal's way to write a combination: "LOGO+ALT+SHIFT+n".
  static std::string trigger_of(const Shortcut& shortcut);
  // The id the shortcut is bound under: "super-alt-shift-n".
  static std::string id_of(const Shortcut& shortcut);
  // What the desktop said it bound the shortcut to (its
  // trigger_description, empty while the user has given it no keys); none
  // until the desktop has answered.
  std::optional<std::string> bound_trigger() const;
  // Why registering failed, once it has.
  std::optional<std::string> failure() const;

  struct State;

 private:
  std::optional<std::string> bus_address_;
  std::shared_ptr<State> state_;
};

}  // namespace velmoa::platform::linux_impl::portal
