#include "main/facilities.h"

#include <string>
#include <vector>

#include "config/app_config.h"
#include "platform/linux/avahi_dns_sd.h"
#include "platform/linux/fdo_notifier.h"
#include "platform/linux/gnome/mutter_input_activity.h"
#include "platform/linux/host_computer_name.h"
#include "platform/linux/http_curl.h"
#include "platform/linux/kde/kwin_frontmost_app.h"
#include "platform/linux/portal/portal_global_shortcuts.h"
#include "platform/linux/pulse_microphone.h"
#include "platform/linux/secret_service_keychain.h"
#include "platform/linux/x11/x11_global_shortcut.h"
#include "platform/linux/x11/x11_signals.h"
#include "platform/linux/wayland/wayland_idle.h"
#include "platform/linux/wayland/wlr_frontmost_app.h"
#include "platform/linux/xdg_open.h"
#include "platform/null/shortcuts.h"
#include "platform/null/signals.h"

namespace velmoa::main::facilities {
namespace {

using platform::linux_impl::Session;
using platform::linux_impl::SessionKind;

// The working-pattern signals and the shortcut of one kind of session.
struct DesktopFacilities {
  std::shared_ptr<platform::InputActivity> input;
  std::shared_ptr<platform::FrontmostApp> frontmost;
  std::shared_ptr<platform::GlobalShortcuts> shortcuts;
};

// The app ids the compositor may give this program's windows: the desktop
// entry's name as a Wayland app id, and as an X window's class (GDK's
// class is the name with its first letter in upper case).
std::vector<std::string> own_app_ids() {
  std::string id(config::app_config::kIdentifier);
  std::string cls = id;
  if (!cls.empty() && cls[0] >= 'a' && cls[0] <= 'z') cls[0] = static_cast<char>(cls[0] - 'a' + 'A');
  return {id, cls};
}

DesktopFacilities for_session(const Session& s) {
  using namespace platform;
  switch (s.kind) {
    case SessionKind::X11:
      return {std::make_shared<linux_impl::X11InputActivity>(), std::make_shared<linux_impl::X11FrontmostApp>(),
              std::make_shared<linux_impl::X11GlobalShortcuts>()};
    case SessionKind::GnomeWayland:
      // The focused window: GNOME Shell tells programs nothing of it, and
      // Xwayland's _NET_ACTIVE_WINDOW knows only X clients: mixed with
      // nothing for native windows it would count a switch at every move
      // between the two. So none.
      return {std::make_shared<linux_impl::MutterInputActivity>(),
              std::make_shared<null::NullFrontmostApp>(
                  "frontmost application unavailable: GNOME on Wayland tells programs no focused window; application "
                  "switches are not counted"),
              std::make_shared<linux_impl::portal::PortalGlobalShortcuts>()};
    case SessionKind::KdeWayland:
      // KWin offers ordinary clients no list of windows; its scripting does.
      return {std::make_shared<linux_impl::wayland::WaylandInputActivity>(),
              std::make_shared<linux_impl::kde::KWinFrontmostApp>(),
              std::make_shared<linux_impl::portal::PortalGlobalShortcuts>()};
    case SessionKind::WlrootsWayland:
    case SessionKind::OtherWayland:
      return {std::make_shared<linux_impl::wayland::WaylandInputActivity>(),
              std::make_shared<linux_impl::wayland::WlrFrontmostApp>(own_app_ids()),
              std::make_shared<linux_impl::portal::PortalGlobalShortcuts>()};
    case SessionKind::NoDisplay:
      break;
  }
  return {std::make_shared<null::NullInputActivity>(
              "idle time and key counter unavailable: no display; no screen time or typing is counted"),
          std::make_shared<null::NullFrontmostApp>(
              "frontmost application unavailable: no display; application switches are not counted"),
          std::make_shared<null::NullGlobalShortcuts>("no desktop to register it with")};
}

}  // namespace

std::optional<std::string> gdk_backends(const Session& session) {
  if (session.kind == SessionKind::X11) return "x11";
  // X11 first where Xwayland runs, Wayland should it not open.
  if (session.wayland()) return session.xwayland ? "x11,wayland" : "wayland";
  return std::nullopt;
}

void provide(host::Builder& b, const Session& session, std::shared_ptr<platform::Windows> windows,
             std::shared_ptr<platform::TrayIcons> tray) {
  using namespace platform;
  // The session bus's services and the network's are the same in every
  // session.
  b.provide<Notifier>(std::make_shared<linux_impl::FdoNotifier>(std::string(config::app_config::kIdentifier)));
  b.provide<Keychain>(std::make_shared<linux_impl::SecretServiceKeychain>());
  b.provide<DnsSd>(std::make_shared<linux_impl::AvahiDnsSd>());
  b.provide<ComputerName>(std::make_shared<linux_impl::HostComputerName>());
  b.provide<HttpClient>(std::make_shared<linux_impl::CurlHttpClient>());
  b.provide<Microphone>(std::make_shared<linux_impl::PulseMicrophone>());
  b.url_opener(std::make_shared<linux_impl::XdgOpener>());
  DesktopFacilities d = for_session(session);
  b.provide<InputActivity>(d.input);
  b.provide<FrontmostApp>(d.frontmost);
  b.provide<GlobalShortcuts>(d.shortcuts);
  if (windows) b.provide<Windows>(windows);
  if (tray) b.provide<TrayIcons>(tray);
}

}  // namespace velmoa::main::facilities
