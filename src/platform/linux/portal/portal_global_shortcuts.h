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
// Registering fails with the reason when no portal answers, the portal has no
// GlobalShortcuts interface or the session cannot be made; a binding that the
// desktop refuses later is said once on standard error.
#include <memory>
#include <optional>
#include <string>

#include "platform/global_shortcut.h"

namespace velmoa::platform::linux_impl::portal {

class PortalGlobalShortcuts : public GlobalShortcuts {
 public:
  PortalGlobalShortcuts();
  ~PortalGlobalShortcuts() override;
  PortalGlobalShortcuts(const PortalGlobalShortcuts&) = delete;
  PortalGlobalShortcuts& operator=(const PortalGlobalShortcuts&) = delete;

  // Main thread; the session bus from the environment.
  Status register_shortcut(const Shortcut& shortcut, Handler handler) override;

  // The portal's way to write a combination: "LOGO+ALT+SHIFT+n".
  static std::string trigger_of(const Shortcut& shortcut);
  // The id the shortcut is bound under: "super-alt-shift-n".
  static std::string id_of(const Shortcut& shortcut);
  // What the desktop said it bound the shortcut to (its
  // trigger_description, empty while the user has given it no keys); none
  // until the desktop has answered.
  std::optional<std::string> bound_trigger() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmoa::platform::linux_impl::portal
