#pragma once
#include "config/config.h"
#include "host/app.h"
#include "util/result.h"

namespace velmoa::onboarding {

bool is_onboarded(const config::Settings& settings);
Status mark_onboarded(const config::Settings& settings);
// Sends the first notification from the runtime; answers at once.
Status request_notification_permission(const host::App& app);

inline constexpr const char* kWelcomeTitle = "Velmoa";
inline constexpr const char* kWelcomeMessage = "You're all set. We'll nudge you when you need a break.";

}  // namespace velmoa::onboarding
