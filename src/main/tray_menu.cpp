/*
 * Builds the tray icon with its menu and routes the icon's menu choices and clicks back into the
 * application. build_tray_icon checks the icon images first, then, when a tray exists, builds a
 * definition whose callbacks hold the application core weakly and make an App from it for on_menu
 * or on_icon. Both handlers run on the main thread and read the wiring stored by
 * startup::assemble, so the tray must be built after assembly.
 */
#include "main/tray_menu.h"

#include "host/runtime.h"
#include "main/startup.h"
#include "panel/panel.h"
#include "panel/panel_state.h"
#include "reminder/reminder.h"
#include "reminder/reminder_state.h"
#include "tray_look/icon.h"
#include "tray_look/tray_look.h"
#include "updater/updater.h"
#include "util/fatal.h"
#include "util/threads.h"

namespace velmoa::main::tray_menu {

// The entries with empty id and label sit between groups; on_menu matches none of them, so
// choosing one does nothing.
std::vector<platform::TrayMenuEntry> entries() {
  return {
      {"show", "Show Velmoa    Super+Alt+Shift+N"},
      {"", ""},
      {"snooze_1h", "Snooze for 1 hour"},
      {"", ""},
      {"check_updates", "Check for Updates\xE2\x80\xA6"},
      {"", ""},
      {"quit", "Quit Velmoa"},
  };
}

void on_menu(const host::App& app, const std::string& id) {
  VELMOA_MAIN_THREAD_ONLY();
  if (id == "show") {
    panel::toggle_panel(app);
  } else if (id == "snooze_1h") {
    const startup::Wired& w = startup::wired(app);
    // The 60 here is the minutes of the "Snooze for 1 hour" entry.
    reminder::snooze_for_minutes(tray_look::setter(w.features.tray_look), *w.features.clock, w.features.events.get(),
                                 60, *w.shared.snoozed);
  } else if (id == "check_updates") {
    // app is a const reference, so the spawned task captures its own copy, along with the updater
    // facilities by value.
    host::App copy = app;
    app.runtime().spawn([copy, with = startup::wired(app).updater] { return updater::check(copy, with, true); });
  } else if (id == "quit") {
    app.exit(0);
  }
}

void on_icon(const host::App& app, const platform::TrayIconEvent& event) {
  VELMOA_MAIN_THREAD_ONLY();
  // Every icon event, click or not, stores the icon's rectangle in the shared tray rect before any
  // toggle below.
  startup::wired(app).shared.tray_rect->set(panel::Rect{event.rect.x, event.rect.y, event.rect.width, event.rect.height});
  using E = platform::TrayIconEvent;
  // Only a left-button release toggles; presses, other buttons and other event kinds only update
  // the rectangle.
  if (event.kind == E::Kind::Click && event.button == E::Button::Left && event.state == E::ButtonState::Up)
    panel::toggle_panel(app, event.time);
}

Status build_tray_icon(const host::App& app, const std::shared_ptr<platform::TrayIcons>& icons) {
  VELMOA_MAIN_THREAD_ONLY();
  // The images are checked before the tray's presence is, so a bad image ends the program even
  // with no tray. Each image needs a positive width and exactly width × height × 4 bytes; for
  // example, 22×22 needs 1936.
  auto image = tray_look::icon_pair(std::nullopt);
  for (const auto& img : image)
    if (img.width <= 0 || img.argb.size() != static_cast<std::size_t>(img.width) * img.height * 4)
      fatal("failed to load tray icon");
  if (!icons) return {};
  platform::TrayIconDefinition definition;
  definition.id = kTrayId;
  definition.image = std::move(image);
  definition.tooltip = kTooltip;
  definition.menu = entries();
  definition.paint = [](const platform::OverlayLook& look, int size) { return tray_look::draw_icon(look, size); };
  // The icon lives in the application's facilities: it holds the
  // application weakly.
  std::weak_ptr<host::AppCore> weak = app.core();
  // Once the core is gone, menu choices and icon events do nothing.
  definition.on_menu = [weak](const std::string& id) {
    if (auto core = weak.lock()) on_menu(host::App(core), id);
  };
  definition.on_icon = [weak](const platform::TrayIconEvent& ev) {
    if (auto core = weak.lock()) on_icon(host::App(core), ev);
  };
  auto built = icons->build(std::move(definition));
  // On a failed build the error is returned and no overlay is set on the tray look.
  if (!built) return err(built.error());
  // The icon carries the look.
  startup::wired(app).features.tray_look->set_overlay(built.value());
  return {};
}

}  // namespace velmoa::main::tray_menu
