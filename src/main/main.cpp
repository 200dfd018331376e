// Velmoa: a breathing and mindfulness companion in the system tray.
#include <cstdio>
#include <string_view>

#include "build_settings.h"
#include "config/app_config.h"
#include "host/gtk/gtk_backend.h"
#include "host/gtk/gtk_panel_window.h"
#include "host/gtk/gtk_tray.h"
#include "host/gtk/single_instance.h"
#include "host/headless_backend.h"
#include "main/facilities.h"
#include "main/instance_lock.h"
#include "main/options.h"
#include "main/relocation.h"
#include "main/startup.h"
#include "platform/linux/session.h"
#include "util/threads.h"

namespace {

// The one option: --web-acceleration=auto|off|on overrides the build's choice.
velmoa::host::gtk::AccelerationSetting acceleration_from(int argc, char** argv) {
  using namespace velmoa::host::gtk;
  std::string_view chosen = velmoa::build::kWebAcceleration;
  constexpr std::string_view kFlag = "--web-acceleration=";
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with(kFlag)) chosen = a.substr(kFlag.size());
  }
  auto setting = parse_acceleration_setting(chosen);
  if (setting.ok()) return setting.value();
  std::fprintf(stderr, "%s; deciding by the OpenGL renderer\n", setting.error().c_str());
  return AccelerationSetting::Auto;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmoa;
  // This thread runs the event loop: what is for the main thread only
  // checks that it runs here.
  mark_main_thread();
  if (auto status = main::options::answer(argc, argv)) return *status;
  // Held until the process ends; before anything writes the data folder.
  auto folder_lock = main::instance_lock::claim();
  if (!folder_lock) return 0;
  if (auto exe = main::relocation::executable_path()) {
    if (auto plan = main::relocation::plan_for(*exe)) main::relocation::hand_over(*plan);
  }
  // The session, once: every facility below is the one it can give.
  const auto session = platform::linux_impl::decide_session(platform::linux_impl::probe_session_facts());
  main::startup::Platform platform;
  std::shared_ptr<platform::Windows> windows;
  std::shared_ptr<platform::TrayIcons> tray;
  std::unique_ptr<host::gtk::SingleInstance> instance;
  if (host::gtk::open_display(main::facilities::gdk_backends(session),
                              std::string(config::app_config::kIdentifier))) {
    // One instance per user: a later start asks the running one to reopen
    // and ends.
    instance = std::make_unique<host::gtk::SingleInstance>(std::string(config::app_config::kIdentifier));
    if (instance->role() == host::gtk::SingleInstance::Role::HandedOver) return 0;
    // A desktop: the GTK main loop with the real window.
    host::gtk::Options options;
    options.acceleration = acceleration_from(argc, argv);
    auto gtk = std::make_shared<host::gtk::GtkBackend>(options);
    instance->on_reopen([gtk = std::weak_ptr<host::gtk::GtkBackend>(gtk)] {
      if (auto g = gtk.lock()) g->send_run_event(host::RunEvent::Reopen);
    });
    windows = gtk->windows();
    tray = host::gtk::make_tray();
    platform.backend = gtk;
  } else {
    // No display: the same program without windows.
    platform.backend = std::make_shared<host::HeadlessBackend>();
  }
  platform.provide_facilities = [session, windows, tray](host::Builder& b) {
    main::facilities::provide(b, session, windows, tray);
  };
  return main::startup::run(std::move(platform));
}
