#include "main/setup.h"

#include <chrono>
#include <thread>

#include "analytics/events.h"
#include "companion_sync/macos_impl.h"
#include "config/app_config.h"
#include "config/config.h"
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

FirstRun decide_first_run(bool marker_was_present, bool onboarded) {
  FirstRun f;
  f.not_onboarded = !onboarded;
  f.start = f.not_onboarded || marker_was_present;
  return f;
}

Status run(host::App& app) {
  const main::startup::Wired& wired = main::startup::wired(app);
  const config::Settings& settings = wired.features.settings;
  auto companion = companion_sync::macos_impl::start(app, settings, wired.companion);
  app.manage(std::make_shared<companion_sync::macos_impl::CompanionSync>(companion));
  (void)wired.features.events->append_event("app_launched", Json::object());

  // No dock icon or application menu to turn off here: the panel window
  // already stays out of the taskbar and the pager.

  // Notifications are sent under the application's identifier.
  if (const auto& notifier = wired.notifier) notifier->set_sender(std::string(config::app_config::kIdentifier));

  panel::setup_panel(app, main::startup::panel_wiring(app));

  // The tray icon with its menu.
  if (auto built = main::tray_menu::build_tray_icon(app, wired.tray); !built) return built;

  register_show_shortcut(app, wired.shortcuts);

  // The marker is always consumed, so it is gone in any case.
  bool marker = settings.consume_show_panel_marker();
  bool onboarded = onboarding::is_onboarded(settings);
  FirstRun first = decide_first_run(marker, onboarded);
  if (first.start) {
    // The first-run thread: the panel is hidden now, so the toggle shows it.
    bool animate = first.not_onboarded;
    spawn_detached([app, animate] {
      std::this_thread::sleep_for(std::chrono::milliseconds(900));
      (void)app.run_on_main_thread([app] { panel::toggle_panel(app); });
      if (animate) tray_look::run_attention_animation(app);
    });
  }

  panel::listen_for_show_requests(app);

  // The automatic update check, 5 s from now.
  updater::start_auto_check(app, wired.updater);

  // The initial tray look: the icon gets its dot half a second in.
  spawn_detached([app] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    (void)app.run_on_main_thread([app] { tray_look::apply_state(app, tray_look::TrayState::Normal); });
  });

  situational::collectors::start_all(app.try_state<situational::SituationalStateHandle>(),
                                     situational::collectors::Sources::of(app));
  reminder::start_thread(app);
  return {};
}

}  // namespace velmoa::main::setup
