#include "onboarding/onboarding.h"

#include "config/config.h"
#include "platform/notifications.h"
#include "host/runtime.h"

namespace velmoa::onboarding {

bool is_onboarded(const config::Settings& settings) { return settings.load().onboarded; }

Status mark_onboarded(const config::Settings& settings) {
  return settings.modify([](config::VelmoaConfig& c) { c.onboarded = true; });
}

Status request_notification_permission(host::Runtime& runtime, std::shared_ptr<platform::Notifier> notifier) {
  // Without buttons the notification is only sent, never waited on: a
  // worker of the runtime does it, so the caller answers at once.
  runtime.post([notifier] {
    notifier->show(platform::Notification{kWelcomeTitle, kWelcomeMessage, std::nullopt, std::nullopt});
  });
  return {};
}

}  // namespace velmoa::onboarding
