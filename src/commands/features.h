#pragma once
// The features the page's commands use, built once at start over the data
// folder resolved then.
#include <filesystem>
#include <memory>
#include <optional>

#include "analytics/events.h"
#include "companion_sync/stores.h"
#include "config/config.h"
#include "platform/clock.h"
#include "platform/notifications.h"
#include "platform/null/notifier.h"
#include "sessions/sessions.h"
#include "telemetry/telemetry.h"
#include "tray_look/tray_look.h"

namespace velmoa::commands {

struct Features {
  config::Settings settings;
  std::shared_ptr<platform::Clock> clock;  // the program's one clock
  std::shared_ptr<telemetry::Gate> gate;
  std::shared_ptr<sessions::PracticeLog> sessions;
  std::shared_ptr<analytics::EventLog> events;
  companion_sync::Stores companion;  // the phone companion's files
  // The welcome notification's; until the platform's is set, one that shows nothing.
  std::shared_ptr<platform::Notifier> notifier = std::make_shared<platform::null::NullNotifier>();
  std::shared_ptr<tray_look::TrayLook> tray_look;  // the tray icon's look; null: no look is shown
};

// The features over one data folder (none: each behaves as it does without
// one), stamped with the clock (null: the system's), and the gate's sends
// handed the sender (its clock is that clock).
Features build_features(std::optional<std::filesystem::path> dir, std::shared_ptr<platform::Clock> clock,
                        telemetry::Sender sender);

}  // namespace velmoa::commands
