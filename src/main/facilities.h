#pragma once
// The one place that chooses the program's facilities for the session it
// runs in: each one the session can give, and for each it cannot, a null
// facility that says once what is missing. Chosen once, at start.
#include <memory>
#include <optional>
#include <string>

#include "host/app.h"
#include "platform/linux/session.h"
#include "platform/panel_window.h"
#include "platform/tray.h"

namespace velmoa::main::facilities {

// Which GDK backends the program's windows may use, in order (the value of
// gdk_set_allowed_backends), or none for GDK's own choice. Where a Wayland
// session runs Xwayland the windows are X11 ones: an X11 window may place
// itself, stay above and on every workspace, and report the focus the way
// the panel needs; without Xwayland, Wayland's.
std::optional<std::string> gdk_backends(const platform::linux_impl::Session& session);

// Provides every facility for the session. `windows` and `tray` are the
// desktop backend's (null without a display).
void provide(host::Builder& builder, const platform::linux_impl::Session& session,
             std::shared_ptr<platform::Windows> windows, std::shared_ptr<platform::TrayIcons> tray);

}  // namespace velmoa::main::facilities
