#pragma once
#include "host/app.h"
#include "util/result.h"

namespace velmoa::onboarding {

bool is_onboarded();
Status mark_onboarded();
// Sends the first notification from the runtime; answers at once.
Status request_notification_permission(const host::App& app);

inline constexpr const char* kWelcomeTitle = "Velmoa";
inline constexpr const char* kWelcomeMessage = "You're all set. We'll nudge you when you need a break.";

}  // namespace velmoa::onboarding
