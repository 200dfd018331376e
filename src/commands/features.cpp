/*
 * Builds the program's features over one data folder, wiring one clock into the sender, the usage
 * gate and the event log, and the gate into both logs.
 */
#include "commands/features.h"

namespace velmoa::commands {

Features build_features(std::optional<std::filesystem::path> dir, std::shared_ptr<platform::Clock> clock,
                        telemetry::Sender sender) {
  // Defaulted before the sender is stamped.
  if (!clock) clock = platform::system_clock();
  sender.clock = clock;
  config::Settings settings(std::move(dir));
  auto gate = std::make_shared<telemetry::Gate>(settings, std::move(sender));
  auto sessions = std::make_shared<sessions::PracticeLog>(settings.dir(), gate);
  auto events = std::make_shared<analytics::EventLog>(settings, clock, gate);
  companion_sync::Stores companion(settings.dir());
  return Features{settings, clock, gate, sessions, events, companion};
}

}  // namespace velmoa::commands
