#pragma once
// The single gate for usage data leaving the machine: the consent and the
// anonymous install id in the settings, the fixed allow-lists of events and
// properties, and one send thread per accepted event.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoa::telemetry {

// Fixed entries of every event's properties.
inline constexpr const char* kLib = "velmoa";
inline constexpr const char* kAppVersion = "0.3.0";
inline constexpr const char* kOs = "linux";
inline constexpr const char* kCapturePath = "/i/v0/e/";

// What the gate's send threads are handed at start: the HTTP client (null:
// nothing is sent), the clock that stamps the events, and the base address
// (empty: the build's; tests hand a local server's, e.g.
// "https://127.0.0.1:4443", without a trailing slash).
struct Sender {
  std::shared_ptr<platform::HttpClient> http;
  std::shared_ptr<platform::Clock> clock;
  std::string base;
};

// Stores the consent; the first grant creates the install id.
Status set_analytics_consent(const config::Settings& settings, bool granted);
// The stored consent: true, false, or none (never asked).
std::optional<bool> analytics_consent_status(const config::Settings& settings);

// The allow-listed properties copied from the details, or none when the
// event is not on the list.
std::optional<Json> allowed_properties(const std::string& event, const Json& details);

// The gate over the settings that hold the consent and the install id.
class Gate {
 public:
  Gate(config::Settings settings, Sender sender);

  // Offers an event. Returns at once; true when a send thread was started
  // (the event is listed, consent is given and an install id exists).
  bool capture(const std::string& event, const Json& details) const;

 private:
  config::Settings settings_;
  std::shared_ptr<const Sender> sender_;
};

// The request body: compact JSON with keys in byte order at every level.
std::string event_body(std::string_view api_key, const std::string& distinct_id, const std::string& event,
                       const Json& copied_properties, platform::SysTime now);


}  // namespace velmoa::telemetry
