// The wellness rows through the dispatcher on the headless host.
#include <gtest/gtest.h>

#include <thread>

#include "commands/dispatcher.h"
#include "host/headless_backend.h"
#include "main/startup.h"
#include "reminder/reminder_state.h"
#include "situational/situational_state.h"
#include "support/fake_clock.h"
#include "support/headless_app.h"
#include "support/page_calls.h"
#include "support/recording_notifier.h"
#include "support/temp_home.h"
#include "util/threads.h"

namespace velmoa {
namespace {

using testing::FakeClock;
using testing::utc_time;

// Builds a headless app from the same pieces the program registers: the shared values, the
// features built over the app data directory and the fake clock, their event sink, and the command
// table as the invoke handler. `home` is declared first, so it exists before the constructor body
// asks `config::app_data_dir()` for the directory that the later `home.read` calls inspect.
struct Host {
  testing::TempHome home;
  // Nothing moves this clock except the explicit `advance` call in the PSS-4 test, so every
  // timestamp and date written below is this one instant.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(utc_time(2026, 12, 16, 10, 0, 0));  // Wednesday
  std::shared_ptr<testing::TestBackend> backend = std::make_shared<testing::TestBackend>();
  // Optional because the app can only be built in the constructor body, after the builder has been
  // configured.
  std::optional<host::App> app;

  Host() {
    host::Builder b;
    main::startup::register_shared_values(b);
    auto features = commands::build_features(config::app_data_dir(), clock, {});
    b.manage(features.events);
    b.invoke_handler(commands::handler(commands::build_command_table(features)));
    b.provide<platform::Clock>(clock);
    app = testing::headless_app(b, backend);
  }
  // Goes through the page-call path and blocks until the answer arrives; `args` is JSON text
  // parsed here.
  host::Answer call(const std::string& name, const char* args = "{}") {
    return testing::page_invoke_sync(*app, *backend, name, Json::parse(args));
  }
  // Returns the value as compact JSON text so tests compare exact strings; a failed call still
  // returns, after a non-fatal expectation failure.
  std::string ok(const std::string& name, const char* args = "{}") {
    host::Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.error_text();
    return a.value.dump();
  }
  // Returns the error text of a call expected to fail, for exact comparison with the dispatcher's
  // rejection message.
  std::string rejected(const std::string& name, const char* args = "{}") {
    host::Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << name;
    return a.error_text();
  }
};

const char* kSession =
    R"({"sessionId":"s-1","startedAt":"2026-12-16T09:59:00.000Z","techniqueName":"Box","techniqueKind":"breathing",)"
    R"("intendedDurationSec":60,"actualDurationSec":58,"completed":true,"extra":"ignored"})";

TEST(WellnessRows, PracticeLogRows) {
  Host h;
  // Before any record the stats are zero, not absent.
  EXPECT_EQ(h.ok("get_session_stats"), R"({"completed":0,"total":0})");
  EXPECT_EQ(h.ok("record_session", kSession), "null");

  // Starts from the valid session and breaks one field at a time. Each rejection names the field
  // and the type the decoder expected: a negative number and a fraction both fail against u64.
  Json bad = Json::parse(kSession);
  bad["intendedDurationSec"] = -5;
  EXPECT_EQ(h.rejected("record_session", bad.dump().c_str()),
            "invalid args `intendedDurationSec` for command `record_session`: invalid value: integer `-5`, expected u64");
  bad["intendedDurationSec"] = 12.5;
  EXPECT_EQ(h.rejected("record_session", bad.dump().c_str()),
            "invalid args `intendedDurationSec` for command `record_session`: invalid type: floating point `12.5`, "
            "expected u64");
  // Reparsing restores the valid duration, so that `completed` is the only wrong key.
  bad = Json::parse(kSession);
  bad.erase("completed");
  EXPECT_EQ(h.rejected("record_session", bad.dump().c_str()),
            "invalid args `completed` for command `record_session`: command record_session missing required key "
            "completed");
  // The count is one, so the three rejected calls appended nothing.
  EXPECT_EQ(h.ok("get_session_stats"), R"({"completed":1,"total":1})");  // no line from the rejected calls
  // The stored line uses snake_case keys in alphabetical order, drops "extra" and ends with a
  // newline.
  EXPECT_EQ(*h.home.read("sessions.jsonl"),
            R"({"actual_duration_sec":58,"completed":true,"intended_duration_sec":60,"session_id":"s-1",)"
            R"("started_at":"2026-12-16T09:59:00.000Z","technique_kind":"breathing","technique_name":"Box"})" "\n");
}

TEST(WellnessRows, EventLogAndPss4Rows) {
  Host h;
  // A missing `meta` is stored as an empty object, while a given `meta` is kept as sent, even an
  // array.
  EXPECT_EQ(h.ok("log_event", R"({"eventType":"session_completed"})"), "null");
  EXPECT_EQ(h.ok("log_event", R"({"eventType":"x","meta":[1]})"), "null");
  EXPECT_EQ(h.rejected("log_event", R"({"meta":{}})"),
            "invalid args `eventType` for command `log_event`: command log_event missing required key eventType");
  // The answer 8, rather than the plain sum 10, matches PSS-4 scoring with items 2 and 3 reversed:
  // 1 + (4−2) + (4−3) + 4 = 8.
  EXPECT_EQ(h.ok("submit_pss4", R"({"answers":[1,2,3,4]})"), "8");
  // The count check has its own message. Out-of-range values such as 256 or −1 instead fail
  // earlier, while the arguments are decoded as u8.
  EXPECT_EQ(h.rejected("submit_pss4", R"({"answers":[1,2,3]})"), "PSS-4 requires exactly 4 answers");
  EXPECT_EQ(h.rejected("submit_pss4", R"({"answers":[1,2,256,4]})"),
            "invalid args `answers` for command `submit_pss4`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(h.rejected("submit_pss4", R"({"answers":[1,-1,3,4]})"),
            "invalid args `answers` for command `submit_pss4`: invalid value: integer `-1`, expected u8");
  // History holds only the accepted submission, dated from the fake clock.
  EXPECT_EQ(h.ok("pss4_history"), R"([{"date":"2026-12-16","score":8}])");
  EXPECT_EQ(h.ok("should_show_pss4"), "false");  // a Wednesday
  EXPECT_EQ(h.ok("dismiss_pss4"), "null");

  // Four lines in call order. The rejected `log_event` and `submit_pss4` calls added none, and the
  // accepted submission logs its answers and score, as does the dismissal, with an empty meta.
  std::string log = *h.home.read("events.jsonl");
  EXPECT_EQ(log,
            R"({"meta":{},"ts":"2026-12-16T10:00:00+00:00","type":"session_completed"})" "\n"
            R"({"meta":[1],"ts":"2026-12-16T10:00:00+00:00","type":"x"})" "\n"
            R"({"meta":{"answers":[1,2,3,4],"score":8},"ts":"2026-12-16T10:00:00+00:00","type":"pss4"})" "\n"
            R"({"meta":{},"ts":"2026-12-16T10:00:00+00:00","type":"pss4_dismissed"})" "\n");

  h.clock->advance(std::chrono::hours(24 * 4));  // Sunday
  EXPECT_EQ(h.ok("should_show_pss4"), "true");
}

// A fresh state gives the calm defaults: score 100, a 90-minute interval and no current app.
TEST(WellnessRows, SnapshotAndSnoozeRows) {
  Host h;
  EXPECT_EQ(h.ok("get_situational_snapshot"),
            R"({"after_hours":false,"contextual_message":"A clean start. Settle into the breath.",)"
            R"("continuous_screen_min":0,"cumulative_meeting_min_today":0,"current_app":null,"in_meeting":false,)"
            R"("interval_min":90,"label":"calm","score":100})");
  // The handle is taken once and read after each command, so it sees the changes those commands
  // make to the shared `SnoozedUntil`.
  auto snoozed = h.app->try_state<reminder::SnoozedUntil>();
  EXPECT_EQ(h.ok("snooze_for_minutes", R"({"minutes":15})"), "null");
  // The deadline is monotonic now plus 15 minutes, and it is exact because the fake clock does not
  // move.
  EXPECT_EQ(*snoozed->get() - h.clock->monotonic(), std::chrono::minutes(15));
  EXPECT_EQ(h.rejected("snooze_for_minutes", R"({"minutes":5.0})"),
            "invalid args `minutes` for command `snooze_for_minutes`: invalid type: floating point `5.0`, expected u64");
  // The largest u64 minute count saturates to `Instant::max()` instead of overflowing the
  // deadline.
  EXPECT_EQ(h.ok("snooze_for_minutes", R"({"minutes":18446744073709551615})"), "null");
  EXPECT_EQ(*snoozed->get(), reminder::Instant::max());
  EXPECT_EQ(h.ok("cancel_snooze"), "null");
  // Cancelling clears the value to empty rather than setting it to now.
  EXPECT_FALSE(snoozed->get());
  // Command names are case-sensitive, so a capitalised name is unknown.
  EXPECT_EQ(h.rejected("Cancel_snooze"), "Command Cancel_snooze not found");
}

// Consent reads `null` until it is first set. A string or integer is not coerced to a boolean, and
// such a rejected call leaves the status unset.
TEST(WellnessRows, ConsentRows) {
  Host h;
  EXPECT_EQ(h.ok("analytics_consent_status"), "null");
  EXPECT_EQ(h.rejected("set_analytics_consent", R"({"granted":"true"})"),
            "invalid args `granted` for command `set_analytics_consent`: invalid type: string \"true\", expected a "
            "boolean");
  EXPECT_EQ(h.rejected("set_analytics_consent", R"({"granted":1})"),
            "invalid args `granted` for command `set_analytics_consent`: invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(h.ok("analytics_consent_status"), "null");
  EXPECT_EQ(h.ok("set_analytics_consent", R"({"granted":false})"), "null");
  EXPECT_EQ(h.ok("analytics_consent_status"), "false");
  EXPECT_EQ(h.ok("set_analytics_consent", R"({"granted":true})"), "null");
  EXPECT_EQ(h.ok("analytics_consent_status"), "true");
}

// Assembles the full program with the fake clock and a recording notifier, then runs its loop. The
// exit queued before `run` is processed once the loop starts, so `run` returns 0 after the launch
// work is done.
TEST(WellnessSetup, LogsTheLaunchAndRecomputesBeforeTheCollectorsSample) {
  MainThreadMark main_thread;  // the test's thread runs the loop, as the program's does
  testing::TempHome home;
  auto clock = std::make_shared<FakeClock>(utc_time(2026, 12, 16, 10, 0, 0));
  main::startup::Platform p;
  p.backend = std::make_shared<host::HeadlessBackend>();
  p.provide_facilities = [&](host::Builder& b) {
    b.provide<platform::Clock>(clock);
    b.provide<platform::Notifier>(std::make_shared<testing::RecordingNotifier>());
  };
  host::App app = main::startup::assemble(p);
  app.run_on_main_thread([&] { app.exit(0); });
  EXPECT_EQ(host::Builder::run(app, main::startup::on_run_event), 0);
  // Startup logs exactly one `app_launched` event.
  EXPECT_EQ(*home.read("events.jsonl"), R"({"meta":{},"ts":"2026-12-16T10:00:00+00:00","type":"app_launched"})" "\n");
  // The interval already differs from the 90-minute default seen in the snapshot test, so the
  // recompute ran during setup.
  EXPECT_EQ(app.try_state<situational::SituationalStateHandle>()->get().interval_min, 105u);
  // Five collectors and the reminder wait on the clock.
  EXPECT_TRUE(clock->wait_for_sleepers(6));
}

}  // namespace
}  // namespace velmoa
