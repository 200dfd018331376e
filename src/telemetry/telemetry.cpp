/*
 * Gates, filters and sends usage events. capture checks the event against the fixed allow-list,
 * then loads the settings and needs consent set to true and an install id; only then does it copy
 * the listed properties and start a detached thread that builds the body and posts it. The sender
 * is shared by pointer, so each thread keeps it alive after the gate returns. A revoke stores
 * false but leaves an existing install id in place.
 */
#include "telemetry/telemetry.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

#include "build_settings.h"
#include "config/config.h"
#include "platform/http.h"
#include "util/fatal.h"
#include "util/threads.h"
#include "util/time.h"
#include "util/uuid.h"

namespace velmoa::telemetry {
namespace {

struct Listed {
  const char* event;
  std::vector<const char*> properties;
};

// Four events; app_launched lists no properties, so its copy is always an empty object.
const std::array<Listed, 4>& allow_list() {
  static const std::array<Listed, 4> list = {{
      {"session_recorded", {"technique_name", "technique_kind", "completed"}},
      {"reminder_fired", {"interval_min", "snoozed"}},
      {"snooze_started", {"duration_minutes", "source"}},
      {"app_launched", {}},
  }};
  return list;
}

void wipe(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
}

void send_event(const Sender& sender, std::string event, std::string distinct_id, Json copied) {
  const auto& client = sender.http;
  if (!client) return;
  const auto& clock = sender.clock;
  const std::string& base = sender.base;

  std::string body;
  {
    // The key exists whole only in this buffer and in the request body.
    // Reading the mask through a volatile pointer keeps the compiler from
    // folding the two arrays into the key itself.
    const volatile unsigned char* mask = build::kAnalyticsKeyMask;
    std::array<char, build::kAnalyticsKeyLength> key{};
    // Each key byte is the XOR of the two build arrays at the same index; the buffer is zeroed
    // right after the body is built, so from then on only the body text holds the key.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(build::kAnalyticsKeyMasked[i] ^ mask[i]);
    body = event_body(std::string_view(key.data(), key.size()), distinct_id, event, copied, clock->utc());
    sodium_memzero(key.data(), key.size());
  }
  platform::HttpRequest req = platform::HttpRequest::post(base + kCapturePath, std::move(body));
  req.timeout_ms = 10000;
  (void)client->send(req);  // the outcome is not read: no retry, no log
  // The request body holds the key in plain text, so it is wiped once the send returns, whatever
  // its outcome.
  wipe(req.body);
}

}  // namespace

Status set_analytics_consent(const config::Settings& settings, bool granted) {
  return settings.modify([&](config::VelmoaConfig& c) {
    c.analytics_consent = granted;
    // Only a grant with no id yet creates one; a revoke and a later grant keep the same id.
    if (granted && !c.analytics_id) c.analytics_id = util::uuid::new_v4();
  });
}

std::optional<bool> analytics_consent_status(const config::Settings& settings) {
  return settings.load().analytics_consent;
}

std::optional<Json> allowed_properties(const std::string& event, const Json& details) {
  for (const Listed& l : allow_list()) {
    if (event != l.event) continue;
    Json out = Json::object();
    // Non-object details give an empty object, not none, since the event itself is listed; listed
    // properties absent from the details are skipped.
    if (details.is_object())
      for (const char* p : l.properties)
        if (auto it = details.find(p); it != details.end()) out[p] = *it;
    return out;
  }
  return std::nullopt;
}

Gate::Gate(config::Settings settings, Sender sender) : settings_(std::move(settings)) {
  if (sender.base.empty()) sender.base = build::kAnalyticsBase;
  if (!sender.clock) sender.clock = platform::system_clock();
  sender_ = std::make_shared<const Sender>(std::move(sender));
}

bool Gate::capture(const std::string& event, const Json& details) const {
  bool listed = false;
  for (const Listed& l : allow_list()) listed = listed || event == l.event;
  if (!listed) return false;  // no file is read
  config::VelmoaConfig cfg = settings_.load();
  // Consent must be exactly true: both false and never asked (an empty optional) stop the event.
  if (cfg.analytics_consent != true || !cfg.analytics_id) return false;
  // props always holds a value here, because the event passed the same list check above.
  std::optional<Json> props = allowed_properties(event, details);
  // The task captures its own copies of the event, id and properties, so the caller's arguments
  // may go away once capture returns.
  spawn_detached([sender = sender_, event, id = *cfg.analytics_id, props = std::move(*props)]() mutable {
    send_event(*sender, std::move(event), std::move(id), std::move(props));
  });
  return true;
}

std::string event_body(std::string_view api_key, const std::string& distinct_id, const std::string& event,
                       const Json& copied, platform::SysTime now) {
  // The fixed entries are set after the copied ones, so a copied property with the same key is
  // overwritten.
  Json props = copied.is_object() ? copied : Json::object();
  props["$lib"] = kLib;
  props["app_version"] = kAppVersion;
  props["os"] = kOs;
  Json body = Json::object();
  body["api_key"] = std::string(api_key);
  body["distinct_id"] = distinct_id;
  body["event"] = event;
  body["properties"] = std::move(props);
  body["timestamp"] = util::time::rfc3339_utc(now);
  std::string text = dump_compact(body);
  // The text is produced first, then the key string inside the JSON tree is zeroed; the returned
  // text still contains the key.
  wipe(body["api_key"].get_ref<std::string&>());
  return text;
}

}  // namespace velmoa::telemetry
