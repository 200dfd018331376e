#pragma once
#include "config/config.h"
#include "host/runtime.h"
#include "platform/notifications.h"
#include "util/result.h"

namespace velmoa::onboarding {

bool is_onboarded(const config::Settings& settings);
Status mark_onboarded(const config::Settings& settings);
// Sends the first notification with the notifier from the
// runtime; answers at once.
Status request_notification_permission(host::Runtime& runtime, std::shared_ptr<platform::Notifier> notifier);

inline constexpr const char* kWelcomeTitle = "Velmoa";
inline constexpr const char* kWelcomeMessage = "You're all set. We'll nudge you when you need a break.";

}  // namespace velmoa::onboarding
