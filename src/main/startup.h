#pragma once
// Start-up: the relocation guard, the shared values, the host's assembly and
// the event loop.
#include <memory>
#include <string>

#include <filesystem>
#include <optional>

#include "commands/features.h"
#include "companion_sync/service.h"
#include "host/app.h"
#include "host/backend.h"
#include "panel/panel.h"
#include "panel/panel_state.h"
#include "platform/notifications.h"
#include "platform/global_shortcut.h"
#include "platform/panel_window.h"
#include "platform/tray.h"
#include "reminder/reminder_state.h"
#include "situational/collectors.h"
#include "situational/situational_state.h"
#include "tray_look/tray_state.h"
#include "updater/updater.h"

namespace velmoa::main::startup {

// The platform side main wires in: the windowing backend and the facilities.
struct Platform {
  std::shared_ptr<host::Backend> backend;
  std::function<void(host::Builder&)> provide_facilities;
};

// The values the features share, created once at start and registered with
// the application (the page's commands reach them there).
struct SharedValues {
  std::shared_ptr<reminder::LastSessionTime> last_session;
  std::shared_ptr<situational::SituationalStateHandle> situational;
  std::shared_ptr<reminder::SnoozedUntil> snoozed;
  std::shared_ptr<panel::TrayRect> tray_rect;
  std::shared_ptr<panel::SessionActive> session_active;
  std::shared_ptr<tray_look::CurrentTrayState> tray_state;
};

// What the start hands to the features it sets up: the facilities each one
// uses, decided once when the application is assembled. A facility the
// platform does not bring is a null one that says what is missing, except
// the windows: a platform without them (the headless one) gets in-memory
// windows for the window definitions, and the tray, whose absence the tray
// menu says itself.
struct Wired {
  std::shared_ptr<platform::Windows> windows;
  std::shared_ptr<platform::TrayIcons> tray;             // null: no tray
  std::shared_ptr<platform::GlobalShortcuts> shortcuts;
  std::shared_ptr<platform::Notifier> notifier;
  companion_sync::service::ServiceFacilities companion;
  updater::Facilities updater;                           // the running installation
  situational::collectors::Sources signals;
  commands::Features features;                           // over the data folder resolved at start
  SharedValues shared;
};

// The wiring assemble made for the application. Ends the program when there
// is none (an application that assemble did not build).
const Wired& wired(const host::App& app);

// What the program hands the panel: its windows, the tray look, the settings,
// the clock and the shared values of the wiring.
panel::Wiring panel_wiring(const host::App& app);

// Creates the six shared values in their order and registers them.
SharedValues register_shared_values(host::Builder& builder);

// Builds the compiled-in context on a named thread with an 8 MiB stack and
// joins it. A failure there writes one line to standard error and exits with
// EXIT_FAILURE.
host::AppContext build_context_on_thread();

// Everything from the shared values to the built application (not running),
// with the features over the data folder it is handed (none: the features
// behave as they do without one). A failure to build ends the program:
// "error while building Velmoa: ...", EXIT_FAILURE.
host::App assemble(Platform platform, std::optional<std::filesystem::path> data_dir);
// The same over config::app_data_dir() as it is now.
host::App assemble(Platform platform);

// Removes what a crash of an earlier run left behind: temporary files of the
// atomic saves in the data folder, and update staging folders beside the
// installation.
void remove_crash_leftovers(const std::optional<std::filesystem::path>& data_dir);

// Raises the soft limit on open descriptors to the hard limit, so that many
// connections and files at once do not run the process out of them.
void raise_descriptor_limit();

// The process entry after the relocation guard: raise_descriptor_limit,
// resolves the data folder once, remove_crash_leftovers, assemble and run;
// returns the exit status.
int run(Platform platform);

// The run-event handler (the reopen request).
void on_run_event(host::App& app, host::RunEvent ev);

}  // namespace velmoa::main::startup
