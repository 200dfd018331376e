/*
 * Drives the reminder through simulated days. Day builds a headless app holding the reminder's
 * shared values, a fake clock, a recording notifier and tray overlay, and a Reminder wired to
 * them. Tests move the clock a minute at a time and call check(). They then read the Outcome, the
 * notifications shown, the overlay looks and the event lines in events.jsonl. hide_panel restarts
 * the period as closing the panel does, and finish_nudges waits for each nudge to set the tray
 * back to Normal.
 */
#include "reminder/reminder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <map>
#include <thread>

#include "analytics/events.h"
#include "support/fake_clock.h"
#include "support/headless_app.h"
#include "support/recording_notifier.h"
#include "support/recording_tray_overlay.h"
#include "support/temp_home.h"
#include "support/test_backend.h"
#include "tray_look/tray_look.h"

namespace velmoa::reminder {
namespace {

using tray_look::CurrentTrayState;

using namespace std::chrono;
using platform::NotificationAnswer;
using testing::FakeClock;
using testing::utc_time;
using tray_look::TrayState;

// Polls up to 5000 times, a millisecond apart (about five seconds), for work done on other
// threads.
template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

// A headless application with the reminder's shared values, a fake clock and
// a scripted notifier. December 2026: the 16th is a Wednesday, the 20th a Sunday.
struct Day {
  testing::TempHome home;
  // Declared before last and state, which the constructor initialises from this clock's monotonic
  // time.
  std::shared_ptr<FakeClock> clock;
  std::shared_ptr<testing::RecordingNotifier> notifier =
      std::make_shared<testing::RecordingNotifier>();
  std::shared_ptr<testing::TestBackend> backend = std::make_shared<testing::TestBackend>();
  std::shared_ptr<LastSessionTime> last;
  std::shared_ptr<situational::SituationalStateHandle> state;
  std::shared_ptr<SnoozedUntil> snoozed = std::make_shared<SnoozedUntil>(std::nullopt);
  std::shared_ptr<CurrentTrayState> tray = std::make_shared<CurrentTrayState>(TrayState::Normal);
  std::shared_ptr<testing::RecordingTrayOverlay> overlay =
      std::make_shared<testing::RecordingTrayOverlay>();
  std::shared_ptr<analytics::EventLog> event_log;
  std::optional<host::App> app;
  std::shared_ptr<tray_look::TrayLook> look;
  std::optional<Reminder> reminder;
  // Bumped by the panel callback given to the reminder and read once the nudges have finished.
  std::atomic<int> panel_requests{0};  // "Breathe now" or a click

  // The period starts at the construction instant. interval is in minutes, 90 unless given.
  explicit Day(platform::SysTime start, std::uint64_t interval = 90)
      : clock(std::make_shared<FakeClock>(start)),
        last(std::make_shared<LastSessionTime>(clock->monotonic())),
        state(std::make_shared<situational::SituationalStateHandle>(
            situational::SituationalState::make_new(clock->monotonic(), {}))) {
    state->with([&](situational::SituationalState& s) { s.interval_min = interval; });
    host::Builder b;
    b.manage(last).manage(state).manage(snoozed).manage(tray);
    // Writes into the temp home's events.jsonl, which events() reads back.
    event_log = std::make_shared<analytics::EventLog>(config::Settings::resolve(), clock, nullptr);
    b.provide<platform::Notifier>(notifier).provide<platform::Clock>(clock);
    app = testing::headless_app(b, backend);
    look = std::make_shared<tray_look::TrayLook>(tray, backend);
    look->set_overlay(overlay);
    reminder.emplace(last, state, snoozed,
                     Wiring{clock, notifier, [this] { ++panel_requests; }, event_log, tray_look::setter(look)});
  }
  // Every Day ends only after its nudges have set the tray back to Normal.
  ~Day() { finish_nudges(); }

  Outcome minute() {
    clock->advance(minutes(1));
    return reminder->check();
  }
  // Minutes until a check fires; -1 when none does within `limit`.
  int minutes_until_fired(int limit) {
    for (int i = 1; i <= limit; ++i)
      if (minute() == Outcome::Fired) return i;
    return -1;
  }
  // Has the same effect as closing the panel from the page: the period restarts now.
  void hide_panel() { last->set(clock->monotonic()); }
  // Each nudge thread ends by setting the tray look back to normal.
  void finish_nudges() {
    EXPECT_TRUE(eventually([&] { return tray->get() == TrayState::Normal; }));
    backend->drain();
  }
  std::vector<Json> events() {
    std::vector<Json> out;
    std::string text = home.read("events.jsonl").value_or("");
    // Parses one JSON value per newline-ended line; a trailing piece without a newline is skipped.
    for (size_t p = 0, q; (q = text.find('\n', p)) != std::string::npos; p = q + 1)
      out.push_back(Json::parse(text.substr(p, q - p)));
    return out;
  }
};

TEST(ReminderDay, DueAtExactlyTheIntervalThenOneNudgePerPeriod) {
  Day d(utc_time(2026, 12, 16, 10, 0, 0));
  // 5399 s is one second short of 90 minutes, so not due. One more second makes it due exactly at
  // the interval.
  d.last->set(d.clock->monotonic() - seconds(5399));
  EXPECT_EQ(d.reminder->check(), Outcome::NotDue);
  d.clock->advance(seconds(1));
  EXPECT_EQ(d.reminder->check(), Outcome::Fired);
  ASSERT_TRUE(d.notifier->wait_for_count(1));
  d.finish_nudges();
  using Kind = platform::OverlayLook::Kind;
  std::vector<platform::OverlayLook> looks = {{Kind::Attention, 0}, {Kind::Normal, 0}};
  EXPECT_EQ(d.overlay->shown(), looks);  // the attention look until the nudge is answered

  auto shown = d.notifier->shown();
  EXPECT_EQ(shown[0].title, "Velmoa");
  EXPECT_NE(std::find(std::begin(kNudgeTexts), std::end(kNudgeTexts), shown[0].message), std::end(kNudgeTexts));
  EXPECT_EQ(shown[0].action_button, "Breathe now");
  EXPECT_EQ(shown[0].later_button, "Snooze 30 min");
  auto ev = d.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["type"], "reminder_fired");
  EXPECT_EQ(ev[0]["meta"], Json::parse(R"({"interval_min":90,"label":"calm","score":100,"snoozed":false})"));

  // Still due for the rest of the day and the next: nothing more fires.
  for (int i = 0; i < 24 * 60; ++i) ASSERT_NE(d.minute(), Outcome::Fired) << i;
  EXPECT_EQ(d.notifier->shown().size(), 1u);

  // The panel closed from the page starts a new period of exactly 90 minutes.
  d.clock->advance_to_utc(utc_time(2026, 12, 17, 10, 0, 0));
  d.hide_panel();
  // The new period fires on exactly its 90th minute check.
  EXPECT_EQ(d.minutes_until_fired(200), 90);
  d.finish_nudges();
  EXPECT_EQ(d.notifier->shown().size(), 2u);
}

TEST(ReminderDay, TheTaskChecksAMinuteAfterItStartsAndEachMinuteAfter) {
  Day d(utc_time(2026, 12, 16, 10, 0, 0));
  d.last->set(d.clock->monotonic() - hours(2));  // due from the start
  auto task = std::make_shared<Reminder>(d.last, d.state, d.snoozed,
                                         Wiring{d.clock, d.notifier, {}, d.event_log, tray_look::setter(d.look)});
  // The task sleeps on the fake clock. wait_for_sleepers lets the test advance the clock only once
  // the task is waiting.
  start(d.app->runtime(), task);
  ASSERT_TRUE(d.clock->wait_for_sleepers(1));
  d.clock->advance(seconds(59));
  ASSERT_TRUE(d.clock->wait_for_sleepers(1));
  EXPECT_FALSE(task->fired());
  EXPECT_TRUE(d.notifier->shown().empty());
  d.clock->advance(seconds(1));
  ASSERT_TRUE(d.clock->wait_for_sleepers(1));  // checked, and waiting for the next minute
  EXPECT_TRUE(task->fired());
  ASSERT_TRUE(d.notifier->wait_for_count(1));
  d.finish_nudges();
  d.hide_panel();
  d.clock->run_for(minutes(1), minutes(1), 1);
  EXPECT_FALSE(task->fired());  // the next minute's check found a new period
}

TEST(ReminderDay, TheIntervalIsReadAtEachCheck) {
  Day d(utc_time(2026, 12, 16, 10, 0, 0), 120);
  // Fifty minutes are checked against a 120 minute interval.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(d.minute(), Outcome::NotDue);
  d.state->with([](situational::SituationalState& s) { s.interval_min = 40; });
  EXPECT_EQ(d.minute(), Outcome::Fired);  // 51 minutes passed
  d.finish_nudges();
  // Growing the interval past the elapsed time re-arms the reminder.
  d.state->with([](situational::SituationalState& s) { s.interval_min = 120; });
  EXPECT_EQ(d.minute(), Outcome::NotDue);
  d.state->with([](situational::SituationalState& s) { s.interval_min = 40; });
  // At 52 minutes against 40 it fires a second time, because the larger interval re-armed it.
  EXPECT_EQ(d.minute(), Outcome::Fired);
}

TEST(ReminderDay, EveningDueFiresAtNineTheNextMorning) {
  Day d(utc_time(2026, 12, 16, 17, 0, 0));
  // The 90 minute period ends at 18:30, outside the reminder's hours. So the first firing is the
  // 09:00 check, 960 minutes on.
  int fired_at = d.minutes_until_fired(24 * 60);
  EXPECT_EQ(fired_at, 16 * 60);  // 17:00 + 16 h = 09:00 Thursday
  auto local = d.clock->local();
  EXPECT_EQ(local.hour, 9);
  EXPECT_EQ(local.minute, 0);
  EXPECT_EQ(local.weekday, std::chrono::Thursday);
}

TEST(ReminderDay, OutsideTheWindowNothingIsTested) {
  Day d(utc_time(2026, 12, 16, 18, 0, 0));
  d.last->set(d.clock->monotonic() - hours(5));
  // All 899 checks, from 18:01 to 08:59, report OutsideWindow even though the period is long past
  // due.
  for (int i = 0; i < 15 * 60 - 1; ++i) ASSERT_EQ(d.minute(), Outcome::OutsideWindow) << i;  // to 08:59
  EXPECT_EQ(d.minute(), Outcome::Fired);                                                     // 09:00:00
}

TEST(ReminderDay, FiresOnASunday) {
  // The 20th is a Sunday, so weekends are not skipped.
  Day d(utc_time(2026, 12, 20, 10, 0, 0));
  d.last->set(d.clock->monotonic() - hours(2));
  EXPECT_EQ(d.minute(), Outcome::Fired);
}

TEST(ReminderDay, SnoozeFromTheNotificationHoldsTheChecksThenClears) {
  Day d(utc_time(2026, 12, 16, 10, 0, 0));
  // The notifier answers the coming nudge with Later.
  d.notifier->queue_answer(NotificationAnswer::Later);
  d.last->set(d.clock->monotonic() - hours(2));
  EXPECT_EQ(d.minute(), Outcome::Fired);
  d.finish_nudges();
  auto until = d.snoozed->get();
  ASSERT_TRUE(until);
  EXPECT_EQ(*until - d.clock->monotonic(), minutes(30));
  // The nudge thread starts before "reminder_fired" is appended: either line may come first.
  std::map<std::string, Json> by_type;
  for (const Json& e : d.events()) by_type[e["type"]] = e["meta"];
  ASSERT_EQ(by_type.size(), 2u);
  EXPECT_TRUE(by_type.count("reminder_fired"));
  EXPECT_EQ(by_type["snooze_started"], Json::parse(R"({"duration_minutes":30,"source":"notification"})"));

  d.hide_panel();  // a new period begins, but no check runs while snoozed
  for (int i = 0; i < 29; ++i) EXPECT_EQ(d.minute(), Outcome::Snoozed);
  EXPECT_TRUE(d.reminder->fired());
  // At minute 30 the snooze is cleared. The period restarted by hide_panel is only 30 minutes old,
  // so it is not due.
  EXPECT_EQ(d.minute(), Outcome::NotDue);  // at the snooze instant: cleared, then tested
  EXPECT_FALSE(d.snoozed->get());
  EXPECT_FALSE(d.reminder->fired());
}

TEST(ReminderDay, SnoozeCommandsReplaceCancelAndSaturate) {
  Day d(utc_time(2026, 12, 16, 10, 0, 0));
  d.tray->set(TrayState::Attention);
  // Snoozing also sets the tray from Attention back to Normal.
  snooze_for_minutes(tray_look::setter(d.look), *d.clock, d.event_log.get(), 60, *d.snoozed);
  EXPECT_EQ(d.tray->get(), TrayState::Normal);
  EXPECT_EQ(*d.snoozed->get() - d.clock->monotonic(), minutes(60));
  d.clock->advance(minutes(10));
  // The 30 minute snooze replaces the 50 minutes left of the hour-long one.
  apply_snooze_30min(Wiring{d.clock, d.notifier, {}, d.event_log}, *d.snoozed);  // replaces, even though it is earlier
  EXPECT_EQ(*d.snoozed->get() - d.clock->monotonic(), minutes(30));
  EXPECT_EQ(d.minute(), Outcome::Snoozed);
  cancel_snooze(*d.snoozed);
  EXPECT_EQ(d.minute(), Outcome::NotDue);

  // A zero snooze ends at once. The next check, a minute later, clears it and tests as usual.
  snooze_for_minutes(tray_look::setter(d.look), *d.clock, d.event_log.get(), 0, *d.snoozed);  // now: the next check clears it
  EXPECT_EQ(d.minute(), Outcome::NotDue);
  EXPECT_FALSE(d.snoozed->get());

  // The largest minute count saturates at Instant::max instead of wrapping.
  snooze_for_minutes(tray_look::setter(d.look), *d.clock, d.event_log.get(), std::numeric_limits<std::uint64_t>::max(), *d.snoozed);
  EXPECT_EQ(*d.snoozed->get(), Instant::max());
  EXPECT_EQ(d.minute(), Outcome::Snoozed);
  // One minute added to max minus one minute lands exactly on max. Two minutes would pass it, so
  // the result is clamped.
  EXPECT_EQ(deadline_after(Instant::max() - minutes(1), 1), Instant::max() - minutes(1) + minutes(1));
  EXPECT_EQ(deadline_after(Instant::max() - minutes(1), 2), Instant::max());

  auto ev = d.events();
  // cancel_snooze is given no event log. So the four lines are the three snooze_for_minutes calls
  // and apply_snooze_30min, in call order.
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0]["meta"], Json::parse(R"({"duration_minutes":60})"));
  EXPECT_EQ(ev[2]["meta"], Json::parse(R"({"duration_minutes":0})"));
  EXPECT_EQ(ev[3]["meta"]["duration_minutes"], std::numeric_limits<std::uint64_t>::max());
}

TEST(ReminderDay, BreatheNowOrAClickAsksForThePanel) {
  // Action and Click each ask for the panel once, and None asks for nothing. None of the three
  // snoozes.
  for (auto answer : {NotificationAnswer::Action, NotificationAnswer::Click, NotificationAnswer::None}) {
    Day d(utc_time(2026, 12, 16, 10, 0, 0));
    d.notifier->queue_answer(answer);
    d.last->set(d.clock->monotonic() - hours(2));
    EXPECT_EQ(d.minute(), Outcome::Fired);
    d.finish_nudges();
    EXPECT_EQ(d.panel_requests.load(), answer == NotificationAnswer::None ? 0 : 1);
    EXPECT_FALSE(d.snoozed->get());
  }
}

TEST(Reminder, NudgeIndexFromTheWallClockNanoseconds) {
  // The expected indexes fit the nanosecond part modulo 5: 7 gives 2 and 999999999 gives 4. A time
  // before 1970 gives 0 although its nanosecond part is 3.
  EXPECT_EQ(nudge_index(utc_time(2026, 12, 16, 10, 0, 0, 0)), 0u);
  EXPECT_EQ(nudge_index(utc_time(2026, 12, 16, 10, 0, 0, 7)), 2u);
  EXPECT_EQ(nudge_index(utc_time(2026, 12, 16, 10, 0, 0, 999999999)), 4u);
  EXPECT_EQ(nudge_index(utc_time(1969, 12, 31, 23, 59, 59, 3)), 0u);
}

}  // namespace
}  // namespace velmoa::reminder
