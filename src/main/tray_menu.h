#pragma once
// The tray icon "tray": its menu, the menu's handler and the icon's event
// handler. Everything here runs on the main thread.
#include <string>
#include <vector>

#include "host/app.h"
#include "platform/tray.h"
#include "util/result.h"

namespace velmoa::main::tray_menu {

inline constexpr const char* kTrayId = "tray";
inline constexpr const char* kTooltip = "Velmoa \xC2\xB7 Breathe (Super+Alt+Shift+N)";

// The menu, top to bottom; separators have an empty id.
std::vector<platform::TrayMenuEntry> entries();

// "show" toggles the panel, "snooze_1h" snoozes the reminders for an hour,
// "check_updates" starts a manual update check, "quit" ends the program
// with 0; any other id does nothing.
void on_menu(const host::App& app, const std::string& id);

// Stores the icon's rectangle in TrayRect for every event; a left click
// (button up) toggles the panel.
void on_icon(const host::App& app, const platform::TrayIconEvent& event);

// Builds and registers the icon with the tray it is handed, with its menu and
// handlers, and makes it the tray overlay. No tray (null): nothing happens. A picture that cannot be
// drawn ends the program ("failed to load tray icon"); an icon that cannot
// be built is the error.
Status build_tray_icon(const host::App& app, const std::shared_ptr<platform::TrayIcons>& icons);

}  // namespace velmoa::main::tray_menu
