#include "main/setup.h"

#include <chrono>

#include "analytics/events.h"
#include "companion_sync/service.h"
#include "config/app_config.h"
#include "config/config.h"
#include "host/runtime.h"
#include "main/shortcut.h"
#include "main/startup.h"
#include "main/tray_menu.h"
#include "onboarding/onboarding.h"
#include "panel/panel.h"
#include "platform/notifications.h"
#include "reminder/reminder.h"
#include "situational/collectors.h"
#include "tray_look/tray_look.h"
#include "updater/updater.h"
#include "util/threads.h"

namespace velmoa::main::setup {

using namespace std::chrono_literals;

situational::collectors::Sources collector_sources(const host::App& app) { return main::startup::wired(app).signals; }

reminder::Wiring reminder_wiring(const host::App& app) {
  reminder::Wiring w;
  const main::startup::Wired& wired = main::startup::wired(app);
  w.clock = wired.features.clock;
  w.notifier = wired.notifier;
  w.events = wired.features.events;
  w.set_tray_state = tray_look::setter(wired.features.tray_look);
  w.show_panel = [app] { (void)app.run_on_main_thread([app] { panel::show_panel_if_hidden(app); }); };
  return w;
}

FirstRun decide_first_run(bool marker_was_present, bool onboarded) {
  FirstRun f;
  f.not_onboarded = !onboarded;
  f.start = f.not_onboarded || marker_was_present;
  return f;
}

Status run(host::App& app) {
  VELMOA_MAIN_THREAD_ONLY();
  const main::startup::Wired& wired = main::startup::wired(app);
  const config::Settings& settings = wired.features.settings;
  auto companion = companion_sync::service::start(app, settings, wired.features.companion, wired.companion);
  app.manage(std::make_shared<companion_sync::service::CompanionSync>(companion));
  (void)wired.features.events->append_event("app_launched", Json::object());

  // No dock icon or application menu to turn off here: the panel window
  // already stays out of the taskbar and the pager.

  // Notifications are sent under the application's identifier.
  wired.notifier->set_sender(std::string(config::app_config::kIdentifier));

  panel::setup_panel(app, main::startup::panel_wiring(app));

  // The tray icon with its menu.
  if (auto built = main::tray_menu::build_tray_icon(app, wired.tray); !built) return built;

  register_show_shortcut(app, wired.shortcuts);

  // The marker is always consumed, so it is gone in any case.
  bool marker = settings.consume_show_panel_marker();
  bool onboarded = onboarding::is_onboarded(settings);
  FirstRun first = decide_first_run(marker, onboarded);
  if (first.start) {
    // The panel is hidden now, so the toggle shows it.
    bool animate = first.not_onboarded;
    app.runtime().after(900ms, [app, animate, look = wired.features.tray_look] {
      (void)app.run_on_main_thread([app] { panel::toggle_panel(app); });
      if (animate) look->run_attention_animation(app.runtime());
    });
  }

  // The automatic update check, 5 s from now.
  updater::start_auto_check(app, wired.updater);

  // The initial tray look: the icon gets its dot half a second in.
  app.runtime().after(500ms, [look = wired.features.tray_look] { look->post_look(tray_look::TrayState::Normal); });

  const main::startup::SharedValues& shared = wired.shared;
  situational::collectors::start_all(app.runtime(), shared.situational, collector_sources(app));
  reminder::start(app.runtime(), std::make_shared<reminder::Reminder>(shared.last_session, shared.situational,
                                                                      shared.snoozed, reminder_wiring(app)));
  return {};
}

}  // namespace velmoa::main::setup
