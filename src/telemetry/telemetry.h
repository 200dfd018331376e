#pragma once
// The single gate for usage data leaving the machine: the consent and the
// anonymous install id in the settings, the fixed allow-lists of events and
// properties, and one send thread per accepted event.
#include <optional>
#include <string>
#include <string_view>

#include "host/app.h"
#include "platform/clock.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoa::telemetry {

// Fixed entries of every event's properties.
inline constexpr const char* kLib = "velmoa";
inline constexpr const char* kAppVersion = "0.3.0";
#if defined(__APPLE__)
inline constexpr const char* kOs = "macos";
#else
inline constexpr const char* kOs = "linux";
#endif
inline constexpr const char* kCapturePath = "/i/v0/e/";

// Tests point the send threads at a local server by providing this facility
// on the application; the program never provides it, so the built-in base
// address holds.
struct AnalyticsBaseOverride {
  std::string base;  // e.g. "https://127.0.0.1:4443", without a trailing slash
};

// Stores the consent; the first grant creates the install id.
Status set_analytics_consent(bool granted);
// The stored consent: true, false, or none (never asked).
std::optional<bool> analytics_consent_status();

// The allow-listed properties copied from the details, or none when the
// event is not on the list.
std::optional<Json> allowed_properties(const std::string& event, const Json& details);

// Offers an event. Returns at once; true when a send thread was started
// (the event is listed, consent is given and an install id exists).
bool capture(const host::App& app, const std::string& event, const Json& details);

// The request body: compact JSON with keys in byte order at every level.
std::string event_body(std::string_view api_key, const std::string& distinct_id, const std::string& event,
                       const Json& copied_properties, platform::SysTime now);


}  // namespace velmoa::telemetry
