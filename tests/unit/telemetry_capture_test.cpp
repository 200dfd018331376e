/*
 * Checks the analytics gate from end to end: which events and properties allowed_properties lets
 * through, the exact compact JSON event_body builds, how consent and its random id are stored in
 * the settings, and that Gate::capture sends nothing without both. Listed events logged through
 * EventLog and PracticeLog must reach a local HTTPS server exactly once each. RecordingHttp
 * replaces the network where only a count matters. build_key and latin1_bytes rebuild the key and
 * the raw bodies, so expected and received bodies can be compared byte for byte.
 */
#include "telemetry/telemetry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <thread>

#include "analytics/events.h"
#include "build_settings.h"
#include "config/config.h"
#include "platform/linux/http_curl.h"
#include "sessions/sessions.h"
#include "support/fake_clock.h"
#include "support/headless_app.h"
#include "support/https_server.h"
#include "support/temp_home.h"
#include "support/test_backend.h"
#include "util/uuid.h"

namespace velmoa::telemetry {
namespace {

using testing::FakeClock;
using testing::utc_time;

// Counts what would leave the machine.
class RecordingHttp : public platform::HttpClient {
 public:
  // Keeps only the body and answers 200 with an empty body for every request, so the sender never
  // sees a failure.
  Result<platform::HttpResponse> send(const platform::HttpRequest& r) override {
    // count() is polled from the test thread while requests may be sent from elsewhere, so both
    // sides take the mutex.
    std::lock_guard lock(mu_);
    sent_.push_back(r.body);
    return platform::HttpResponse{200, ""};
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return sent_.size();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> sent_;
};

// Rebuilds the key by combining each masked byte with the mask byte at the same index; the
// expected bodies need it, and the last test searches the executable for it.
std::string build_key() {
  std::string k;
  for (std::size_t i = 0; i < build::kAnalyticsKeyLength; ++i)
    k += static_cast<char>(build::kAnalyticsKeyMasked[i] ^ build::kAnalyticsKeyMask[i]);
  return k;
}

// The server logs bodies as Latin-1 text; back to bytes.
std::string latin1_bytes(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // A byte of 0x80 or above was logged as a two-byte sequence, and the lead byte's low two
      // bits with the next byte's low six bits give it back. The bytes C3 A9 of é were logged as
      // C3 83 C2 A9: C3 83 gives (3 << 6) | 3 = 0xC3, and C2 A9 gives (2 << 6) | 0x29 = 0xA9.
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
      ++i;
    }
  }
  return out;
}

// Unlisted keys such as x, score and label are dropped, and listed ones are copied whatever their
// JSON type, null and arrays included. Details that are not an object give an empty object. A null
// expectation means the event name itself is refused, and names match exactly, so a changed case
// or a trailing space is refused.
TEST(AnalyticsGate, AllowListsPickEventsAndProperties) {
  struct Case {
    const char* event;
    const char* details;
    const char* copied;  // null: not sent at all
  };
  const Case cases[] = {
      {"session_recorded", R"({"technique_name":"Box","technique_kind":"breathing","completed":true,"x":1})",
       R"({"completed":true,"technique_kind":"breathing","technique_name":"Box"})"},
      {"reminder_fired", R"({"interval_min":90,"score":70,"label":"normal","snoozed":false})",
       R"({"interval_min":90,"snoozed":false})"},
      {"snooze_started", R"({"duration_minutes":60})", R"({"duration_minutes":60})"},
      {"snooze_started", R"({"duration_minutes":30,"source":"notification"})",
       R"({"duration_minutes":30,"source":"notification"})"},
      {"snooze_started", R"({"duration_minutes":null,"source":[1]})", R"({"duration_minutes":null,"source":[1]})"},
      {"app_launched", R"({"technique_name":"x"})", "{}"},
      {"reminder_fired", R"([1,2])", "{}"},
      {"reminder_fired", R"("interval_min")", "{}"},
      {"session_completed", "{}", nullptr},
      {"pss4", R"({"answers":[1,2,3,4],"score":7})", nullptr},
      {"pss4_dismissed", "{}", nullptr},
      {"App_launched", "{}", nullptr},
      {"app_launched ", "{}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.event) + " " + c.details);
    auto got = allowed_properties(c.event, Json::parse(c.details));
    if (!c.copied) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      // dump_compact prints keys sorted, which is why the session_recorded expectation lists
      // completed first.
      EXPECT_EQ(dump_compact(*got), c.copied);
    }
  }
}

// The properties gain $lib, app_version and os, and é stays as raw UTF-8 bytes rather than an
// escape. The timestamp shows milliseconds only when there are some: 250000000 nanoseconds give
// .250, while the second call, with none, gives no fraction.
TEST(AnalyticsGate, BodyIsCompactWithKeysSortedAtEveryLevel) {
  Json props = Json::parse(R"({"technique_name":"Box \u00e9","technique_kind":"breathing","completed":true})");
  EXPECT_EQ(event_body("phc_test", "0b6c1f4e-2d8a-4c5e-9f1a-3b7d2e8c4a10", "session_recorded", props,
                       utc_time(2026, 12, 14, 8, 30, 0, 250000000)),
            "{\"api_key\":\"phc_test\",\"distinct_id\":\"0b6c1f4e-2d8a-4c5e-9f1a-3b7d2e8c4a10\","
            "\"event\":\"session_recorded\",\"properties\":{\"$lib\":\"velmoa\",\"app_version\":\"0.3.0\","
            "\"completed\":true,\"os\":\"linux\",\"technique_kind\":\"breathing\",\"technique_name\":\"Box \xC3\xA9\"},"
            "\"timestamp\":\"2026-12-14T08:30:00.250+00:00\"}");
  EXPECT_EQ(event_body("k", "id", "app_launched", Json::object(), utc_time(2026, 12, 14, 8, 30, 0)),
            R"({"api_key":"k","distinct_id":"id","event":"app_launched","properties":{"$lib":"velmoa",)"
            R"("app_version":"0.3.0","os":"linux"},"timestamp":"2026-12-14T08:30:00+00:00"})");
}

// Consent reads as nullopt until first chosen; the first yes creates the id, and a later no or yes
// leaves that same id in place.
TEST(AnalyticsGate, ConsentCreatesTheIdOnceAndKeepsIt) {
  testing::TempHome home;
  EXPECT_EQ(analytics_consent_status(config::Settings::resolve()), std::nullopt);
  ASSERT_TRUE(set_analytics_consent(config::Settings::resolve(), true).ok());
  auto c = config::Settings::resolve().load();
  EXPECT_EQ(c.analytics_consent, true);
  ASSERT_TRUE(c.analytics_id);
  // The fixed 4 marks a version 4 UUID, and the 8, 9, a or b marks its variant.
  EXPECT_TRUE(std::regex_match(*c.analytics_id,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  std::string id = *c.analytics_id;
  ASSERT_TRUE(set_analytics_consent(config::Settings::resolve(), false).ok());
  EXPECT_EQ(analytics_consent_status(config::Settings::resolve()), false);
  EXPECT_EQ(config::Settings::resolve().load().analytics_id, id);
  ASSERT_TRUE(set_analytics_consent(config::Settings::resolve(), true).ok());
  EXPECT_EQ(config::Settings::resolve().load().analytics_id, id);
  EXPECT_NE(util::uuid::new_v4(), util::uuid::new_v4());

  // A plain file becomes the data home, so no config directory can exist beneath it and setting
  // consent reports this error instead of succeeding.
  home.write("blocker", "");
  setenv("XDG_DATA_HOME", (home.app_dir() / "blocker").c_str(), 1);
  EXPECT_EQ(set_analytics_consent(config::Settings::resolve(), true).error(), "Could not resolve config directory");
}

// Each early call covers one reason capture returns false: never asked, consent refused, consent
// without an id, an event not on the list, and settings that fail to load because of a repeated
// key.
TEST(AnalyticsGate, NothingLeavesWithoutConsentAndId) {
  testing::TempHome home;
  auto http = std::make_shared<RecordingHttp>();
  const Gate gate(config::Settings::resolve(), Sender{http, nullptr, ""});
  const Json details = Json::object();

  EXPECT_FALSE(gate.capture("app_launched", details));  // never asked
  ASSERT_TRUE(config::Settings::resolve().modify([](config::VelmoaConfig& c) { c.analytics_consent = false; }).ok());
  EXPECT_FALSE(gate.capture("app_launched", details));
  ASSERT_TRUE(config::Settings::resolve().modify([](config::VelmoaConfig& c) { c.analytics_consent = true; }).ok());
  EXPECT_FALSE(gate.capture("app_launched", details));  // a hand-edited file: consent without id
  EXPECT_FALSE(config::Settings::resolve().load().analytics_id);           // and capture creates none
  ASSERT_TRUE(set_analytics_consent(config::Settings::resolve(), true).ok());
  EXPECT_FALSE(gate.capture("session_completed", details));
  home.write("velmoa_config.json", "{\"analytics_consent\": true, \"analytics_consent\": true}");
  EXPECT_FALSE(gate.capture("app_launched", details));  // unreadable settings: no consent
  // The pause gives any stray asynchronous request time to land before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(http->count(), 0u);

  ASSERT_TRUE(set_analytics_consent(config::Settings::resolve(), true).ok());
  EXPECT_TRUE(gate.capture("app_launched", details));
  // Polls up to 2000 times at 1 ms, so the one allowed send has about two seconds to arrive.
  for (int i = 0; i < 2000 && http->count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(http->count(), 1u);
}

// Uses the real curl client against a local HTTPS server trusted through its own CA file. A fake
// clock is fixed at 08:30:00.123, so every expected timestamp is known in advance, and EventLog
// and PracticeLog share one gate.
TEST(AnalyticsGate, SendsEachListedEventOnceOverHttps) {
  testing::TempHome home;
  testing::LocalHttpsServer server;
  ASSERT_TRUE(server.ok());
  auto clock = std::make_shared<FakeClock>(utc_time(2026, 12, 14, 8, 30, 0, 123000000));
  const auto settings = config::Settings::resolve();
  auto gate = std::make_shared<Gate>(
      settings, Sender{std::make_shared<platform::linux_impl::CurlHttpClient>(server.ca_file()), clock, server.url("")});
  const analytics::EventLog events(settings, clock, gate);
  const sessions::PracticeLog practices(settings.dir(), gate);
  ASSERT_TRUE(set_analytics_consent(config::Settings::resolve(), true).ok());
  std::string id = *config::Settings::resolve().load().analytics_id;

  // Written to the event log, never sent.
  ASSERT_TRUE(events.log_event("session_completed", std::nullopt).ok());
  ASSERT_TRUE(events.submit_pss4({1, 2, 3, 4}).ok());
  ASSERT_TRUE(events.dismiss_pss4().ok());

  struct Sent {
    const char* event;
    const char* details;
    const char* properties;
  };
  const Sent sent[] = {
      {"app_launched", "{}", "{}"},
      {"reminder_fired", R"({"interval_min":90,"label":"calm","score":100,"snoozed":false})",
       R"({"interval_min":90,"snoozed":false})"},
      {"snooze_started", R"({"duration_minutes":60})", R"({"duration_minutes":60})"},
      {"snooze_started", R"({"duration_minutes":30,"source":"notification"})",
       R"({"duration_minutes":30,"source":"notification"})"},
      {"snooze_started", R"({"duration_minutes":null})", R"({"duration_minutes":null})"},
  };
  std::vector<std::string> expected;
  for (const auto& s : sent) {
    ASSERT_TRUE(events.log_event(s.event, Json::parse(s.details)).ok());
    // Each expected body uses the same key, id, filtered properties and clock time as the sender
    // would, so only the transport can make them differ.
    expected.push_back(event_body(build_key(), id, s.event, Json::parse(s.properties), clock->utc()));
  }
  sessions::SessionRecord r;
  r.session_id = "s-9";
  r.technique_name = "Ocean \xC3\xA9";
  r.technique_kind = "breathing";
  r.completed = true;
  ASSERT_TRUE(practices.record_session(r).ok());
  expected.push_back(event_body(build_key(), id, "session_recorded",
                                Json{{"technique_name", r.technique_name}, {"technique_kind", "breathing"},
                                     {"completed", true}},
                                clock->utc()));

  // Six bodies are expected, five events and the session. After they arrive, the pause checks that
  // nothing further follows, such as a copy of a refused event.
  ASSERT_TRUE(server.wait_for_requests(expected.size(), 15000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nothing more arrives
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), expected.size());
  std::vector<std::string> bodies;
  for (const auto& q : reqs) {
    EXPECT_EQ(q["method"], "POST");
    EXPECT_EQ(q["path"], "/i/v0/e/");
    EXPECT_EQ(q["headers"]["content-type"], "application/json");
    bodies.push_back(latin1_bytes(q["body"].get<std::string>()));
  }
  // Requests may arrive in any order, so both lists are sorted before comparing.
  std::sort(bodies.begin(), bodies.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(bodies, expected);
}

// Reads the whole built program as bytes and checks that the rebuilt key appears nowhere in it as
// one run.
TEST(AnalyticsGate, TheProgramHoldsNoWholeCopyOfTheKey) {
  std::ifstream in(VELMOA_EXECUTABLE, std::ios::binary);
  ASSERT_TRUE(in);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string key = build_key();
  // At least 8 bytes are required so that the search means something; a very short string could
  // turn up by chance.
  ASSERT_GE(key.size(), 8u);
  EXPECT_EQ(bytes.find(key), std::string::npos);
}

}  // namespace
}  // namespace velmoa::telemetry
