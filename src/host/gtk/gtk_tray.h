#pragma once
// The desktop's tray for the GTK backend: a StatusNotifierItem when a
// StatusNotifierWatcher is on the session bus; else, when an XEmbed tray
// manager runs, a GtkStatusIcon with the same menu and handlers; with
// neither, the item anyway (it registers once a watcher appears) after one
// line on standard error.
#include <memory>

#include "platform/tray.h"

namespace velmoa::host::gtk {

// Needs open_display() to have succeeded. Main thread.
std::shared_ptr<platform::TrayIcons> make_tray();

}  // namespace velmoa::host::gtk
