/*
 * Assembles and runs the application. run raises the descriptor limit, resolves the data folder
 * and clears crash leftovers. assemble then registers the shared values, lets the platform provide
 * facilities, builds the features and command table, builds the context on a thread with a large
 * stack, and builds the App. After the build it gathers the facilities into one Wired object
 * stored in the App, filling gaps with null or in-memory ones. wired, panel_wiring and setup read
 * that object, so assemble must have finished first.
 */
#include "main/startup.h"

#include <pthread.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "commands/dispatcher.h"
#include "config/app_config.h"
#include "config/config.h"
#include "main/setup.h"
#include "main/tray_menu.h"
#include "panel/panel.h"
#include "panel/panel_state.h"
#include "host/headless_windows.h"
#include "host/page/assets.h"
#include "host/page/builtins.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "platform/notifications.h"
#include "platform/null/dns_sd.h"
#include "platform/null/keychain.h"
#include "platform/null/notifier.h"
#include "platform/null/shortcuts.h"
#include "platform/null/signals.h"
#include "platform/tray.h"
#include "reminder/reminder_state.h"
#include "situational/situational_state.h"
#include "updater/package.h"
#include "util/fatal.h"
#include "util/files.h"

namespace velmoa::main::startup {
namespace {

// Used as the thread's stack size; the message printed when pthread_create fails quotes this size,
// so the two change together.
constexpr size_t kContextStack = 8 * 1024 * 1024;

// Carries the context, or the failure text, out of the thread, because an exception cannot cross
// pthread_join.
struct ContextJob {
  host::AppContext context;
  bool failed = false;
  std::string what;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = config::app_config::build_context();
    // Assets are attached only after build_context returns; if it throws, failed is set instead
    // and the process ends below.
    job->context.assets = &host::embedded_assets();
  } catch (const std::exception& e) {
    job->failed = true;
    job->what = e.what();
  } catch (...) {
    job->failed = true;
    job->what = "unknown failure";
  }
  return nullptr;
}

// The facility the platform brought, or the null one made with `reason`.
template <class Facility, class Null, class... Reason>
std::shared_ptr<Facility> or_null(host::App& app, Reason&&... reason) {
  // The lookup is on the built App, so it finds only what the platform provided. Reason arguments
  // go to Null's constructor; with none, Null is built from no arguments, as for the signal
  // sources.
  if (auto f = app.facilities().get<Facility>()) return f;
  return std::make_shared<Null>(std::forward<Reason>(reason)...);
}

}  // namespace

SharedValues register_shared_values(host::Builder& builder) {
  // Start values: the last session is the monotonic clock's now, with no snooze, no tray rect, no
  // active session and tray state Normal.
  SharedValues v{
      .last_session = std::make_shared<reminder::LastSessionTime>(platform::MonoClock::now()),
      .situational = std::make_shared<situational::SituationalStateHandle>(situational::SituationalState::make_new()),
      .snoozed = std::make_shared<reminder::SnoozedUntil>(std::nullopt),
      .tray_rect = std::make_shared<panel::TrayRect>(std::nullopt),
      .session_active = std::make_shared<panel::SessionActive>(false),
      .tray_state = std::make_shared<tray_look::CurrentTrayState>(tray_look::TrayState::Normal),
  };
  // Registered with the builder for the page's commands, while the returned struct keeps its own
  // pointers for the wiring in assemble.
  builder.manage(v.last_session)
      .manage(v.situational)
      .manage(v.snoozed)
      .manage(v.tray_rect)
      .manage(v.session_active)
      .manage(v.tray_state);
  return v;
}

host::AppContext build_context_on_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  // The join below ensures the thread has finished before job, which lives on this stack, goes out
  // of scope.
  if (pthread_create(&thread, &attr, build_context_thread, &job) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(EXIT_FAILURE);
  }
  pthread_setname_np(thread, "velmoa-context");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::fprintf(stderr, "the application context could not be built: %s\n", job.what.c_str());
    std::exit(EXIT_FAILURE);
  }
  return std::move(job.context);
}

// Resolves the data folder at call time, whereas run resolves it once and hands the same value to
// both cleanup and assembly.
host::App assemble(Platform platform) { return assemble(std::move(platform), config::app_data_dir()); }

host::App assemble(Platform platform, std::optional<std::filesystem::path> data_dir) {
  host::Builder builder;
  SharedValues shared = register_shared_values(builder);
  // Must come before build_features, which reads the provided clock and HTTP client from the
  // builder.
  if (platform.provide_facilities) platform.provide_facilities(builder);
  commands::Features features = commands::build_features(
      std::move(data_dir), builder.provided<platform::Clock>(), telemetry::Sender{builder.provided<platform::HttpClient>()});
  // A notifier from the platform replaces the features' own; without one, the features keep
  // theirs.
  if (auto notifier = builder.provided<platform::Notifier>()) features.notifier = notifier;
  features.tray_look = std::make_shared<tray_look::TrayLook>(shared.tray_state, platform.backend);
  builder.builtin_handler(host::builtins::handler());
  builder.invoke_handler(commands::handler(commands::build_command_table(features)));
  builder.setup([](host::App& app) { return main::setup::run(app); });
  // The context is built only after the handlers and the setup hook are registered; the hook
  // itself runs later, inside Builder::run.
  host::AppContext context = build_context_on_thread();
  auto built = builder.build(std::move(context), platform.backend);
  if (!built.ok()) {
    std::fprintf(stderr, "error while building Velmoa: %s\n", built.error().c_str());
    std::exit(EXIT_FAILURE);
  }
  host::App app = std::move(built).value();
  // The facilities the platform brought, taken once.
  auto w = std::make_shared<Wired>(Wired{.features = std::move(features), .shared = std::move(shared)});
  // When the backend brought no windows, in-memory windows over the context's window definitions
  // are made and put into the facilities, so later lookups find them too.
  w->windows = app.facilities().get<platform::Windows>();
  if (!w->windows) {
    w->windows = std::make_shared<host::HeadlessWindows>(app.context().windows);
    app.facilities().put<platform::Windows>(w->windows);
  }
  // The tray stays null when absent; build_tray_icon then returns success without building an
  // icon.
  w->tray = app.facilities().get<platform::TrayIcons>();
  w->shortcuts = or_null<platform::GlobalShortcuts, platform::null::NullGlobalShortcuts>(
      app, "no desktop to register it with");
  w->notifier = w->features.notifier;
  w->updater.notifier = w->notifier;
  // Keychain and DNS-SD fall back to null implementations with a reason; local network and
  // computer name may stay null.
  w->companion = {or_null<platform::Keychain, platform::null::NullKeychain>(app, "no keychain available"),
                  or_null<platform::DnsSd, platform::null::NullDnsSd>(app, "no DNS-SD responder available"),
                  app.facilities().get<platform::LocalNetwork>(), app.facilities().get<platform::ComputerName>()};
  w->updater.http = app.facilities().get<platform::HttpClient>();
  auto& s = w->signals;
  s.input = or_null<platform::InputActivity, platform::null::NullInputActivity>(app);
  s.microphone = or_null<platform::Microphone, platform::null::NullMicrophone>(app);
  s.frontmost = or_null<platform::FrontmostApp, platform::null::NullFrontmostApp>(app);
  s.clock = w->features.clock;
  // Stored last: wired() ends the program until this call, so nothing earlier in assemble may call
  // it.
  app.manage(w);
  return app;
}

const Wired& wired(const host::App& app) {
  auto w = app.try_state<Wired>();
  if (!w) fatal("the application was not assembled");
  return *w;
}

panel::Wiring panel_wiring(const host::App& app) {
  const Wired& w = wired(app);
  // Aggregate initialization: this order must match the member order of panel::Wiring.
  return {w.windows,
          tray_look::setter(w.features.tray_look),
          w.features.settings,
          w.features.clock,
          w.shared.tray_rect,
          w.shared.session_active,
          w.shared.last_session};
}

void on_run_event(host::App& app, host::RunEvent ev) {
  // Only Reopen is handled; every other run event is ignored.
  if (ev != host::RunEvent::Reopen) return;
  // The tray icon hidden and shown again registers it anew with the tray.
  if (const auto& icons = wired(app).tray)
    if (auto icon = icons->find(main::tray_menu::kTrayId)) {
      icon->set_visible(false);
      icon->set_visible(true);
    }
  // The panel is shown if it was hidden; a visible one stays as it is.
  panel::show_panel_if_hidden(app);
}

void remove_crash_leftovers(const std::optional<std::filesystem::path>& data_dir) {
  // Temporaries are removed only when a data folder exists. The update repair does not depend on
  // it: it runs only when the running installation directory passes check_installation.
  if (data_dir) util::files::remove_atomic_temporaries(*data_dir);
  // Only an installed application directory can have had an update staged
  // beside it; a swap cut short is put back before the leftovers go.
  if (auto installed = updater::running_installation_dir(); installed && updater::check_installation(*installed).ok())
    updater::repair_after_crash(*installed);
}

void raise_descriptor_limit() {
  rlimit lim{};
  // Nothing changes when the limits cannot be read or the soft limit already equals the hard one.
  // Example: soft 1024 and hard 524288 become 524288 for both. A failed raise only prints a line.
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) std::fprintf(stderr, "could not raise the limit on open files\n");
}

int run(Platform platform) {
  // Runs before the data folder is touched or assembly begins.
  raise_descriptor_limit();
  auto data_dir = config::app_data_dir();
  remove_crash_leftovers(data_dir);
  host::App app = assemble(std::move(platform), std::move(data_dir));
  // Builder::run drives the event loop with on_run_event, and its result becomes the process's
  // exit status.
  return host::Builder::run(app, on_run_event);
}

}  // namespace velmoa::main::startup
