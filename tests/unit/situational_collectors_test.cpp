#include "situational/collectors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "host/runtime.h"
#include "support/fake_clock.h"
#include "util/fatal.h"
#include "support/fake_signals.h"
#include "platform/null/signals.h"
#include "situational/score.h"

namespace velmoa::situational::collectors {
namespace {

using namespace std::chrono;
using testing::utc_time;

const Instant t0 = Instant(hours(100));
Instant at(double secs) { return t0 + duration_cast<Instant::duration>(duration<double>(secs)); }

TEST(ActivityLoop, IdleFromThreeHundredWholeSecondsAndARunRestartsAtTheNextActivePoll) {
  ActivityMemory m{t0, false};
  struct Poll {
    double at;
    std::optional<double> idle;  // none: unknown
    std::uint64_t minutes;
    double run_start;
  };
  const Poll polls[] = {
      {600, 12, 10, 0},                                     // active since the thread start
      {630, 299.9, 10, 0},                                  // 299 whole seconds: still active
      {660, 300.0, 0, 0},                                   // idle; the run start stays
      {690, std::numeric_limits<double>::quiet_NaN(), 0, 690},  // not a number counts as 0: a new run here
      {750, -4, 1, 690},                                    // negative counts as 0
      {1110, 1e30, 0, 690},
      {1140, 5, 0, 1140},
      {1230, 5, 1, 1140},
      {1260, std::nullopt, 0, 1140},  // unknown adds no screen time
      {1290, 5, 0, 1290},             // and the next known activity starts a new run
      {1380, 5, 1, 1290},
  };
  for (const auto& p : polls) {
    SCOPED_TRACE(p.at);
    ActivityReading r = activity_step(m, at(p.at), p.idle);
    EXPECT_EQ(r.minutes, p.minutes);
    EXPECT_EQ(r.continuous_start, at(p.run_start));
  }
}

struct MeetingRig {
  MeetingMemory m;
  SituationalState s = SituationalState::make_new(t0, {});
  void poll(double secs, bool mic) { apply(s, meeting_step(m, at(secs), mic)); }
  // A meeting whose second positive poll is at `start` and second negative at `end`.
  void meeting(double start, double end) {
    poll(start - 15, true);
    poll(start, true);
    poll(end - 15, false);
    poll(end, false);
  }
};

TEST(MeetingLoop, TwoPollsInARowStartAndEndAMeeting) {
  MeetingRig r;
  r.poll(0, false);
  r.poll(15, true);
  r.poll(30, false);  // one isolated positive poll
  r.poll(45, true);
  EXPECT_FALSE(r.s.in_meeting);
  r.poll(60, true);
  EXPECT_TRUE(r.s.in_meeting);
  EXPECT_EQ(r.s.back_to_back_meetings, 0u);
  r.poll(75, false);  // one isolated negative poll
  r.poll(90, true);
  r.poll(105, false);
  EXPECT_TRUE(r.s.in_meeting);
  r.poll(120, false);
  EXPECT_FALSE(r.s.in_meeting);
}

TEST(MeetingLoop, MinutesEnterTheDayWhenTheMeetingEnds) {
  MeetingRig r;
  r.meeting(15, 15 + 899);  // 14 min 59 s
  EXPECT_EQ(r.s.cumulative_meeting_min_today, 14u);
  r.meeting(5000, 5000 + 900);
  EXPECT_EQ(r.s.cumulative_meeting_min_today, 29u);
}

TEST(MeetingLoop, BackToBackWithinSixHundredSeconds) {
  MeetingRig r;
  r.meeting(15, 45);
  r.meeting(45 + 599, 700);  // 599 s after the last end
  EXPECT_EQ(r.s.back_to_back_meetings, 1u);
  r.meeting(700 + 599, 1400);
  EXPECT_EQ(r.s.back_to_back_meetings, 2u);
  r.meeting(1400 + 600, 2100);  // 600 s: a new chain
  EXPECT_EQ(r.s.back_to_back_meetings, 0u);
}

TEST(MeetingLoop, DailyResetAndAMeetingRunningOverMidnight) {
  MeetingRig r;
  r.s.today = year(2026) / 12 / 16;
  r.meeting(15, 615);
  r.poll(700, true);
  r.poll(715, true);  // starts back to back
  EXPECT_EQ(r.s.back_to_back_meetings, 1u);

  testing::FakeClock clock(utc_time(2026, 12, 17, 0, 0, 30));
  score_tick(r.s, clock.local(), at(730), at(730));
  EXPECT_EQ(r.s.cumulative_meeting_min_today, 0u);
  EXPECT_EQ(r.s.back_to_back_meetings, 0u);
  EXPECT_EQ(r.s.today, year(2026) / 12 / 17);
  EXPECT_TRUE(r.s.in_meeting);  // nothing else is reset

  r.poll(715 + 1200 - 15, false);
  r.poll(715 + 1200, false);
  EXPECT_EQ(r.s.cumulative_meeting_min_today, 20u);  // its whole length
  score_tick(r.s, clock.local(), at(2000), at(2000));  // same day: no reset
  EXPECT_EQ(r.s.cumulative_meeting_min_today, 20u);
}

TEST(AppLoop, SwitchesAreCountedOverTheLast1800Seconds) {
  AppMemory m;
  m.frontmost_since = t0;
  auto poll = [&](double secs, std::optional<std::string> id) { return app_step(m, at(secs), std::move(id)); };

  AppReading r = poll(30, std::nullopt);
  EXPECT_EQ(r.minutes, 0u);  // no application seen yet
  EXPECT_FALSE(r.current_app);
  r = poll(60, "A");  // the first one is not a switch
  EXPECT_EQ(r.switches, 0u);
  r = poll(90, "A");
  EXPECT_EQ(r.switches, 0u);
  r = poll(120, std::nullopt);  // no answer: nothing changes but current_app
  EXPECT_FALSE(r.current_app);
  EXPECT_EQ(r.switches, 0u);
  r = poll(150, "A");
  EXPECT_EQ(r.switches, 0u);
  EXPECT_EQ(r.minutes, 1u);  // A since 60 s
  r = poll(180, "B");
  r = poll(210, "A");
  EXPECT_EQ(r.switches, 2u);
  EXPECT_EQ(*r.current_app, "A");
  EXPECT_EQ(r.minutes, 0u);

  r = poll(180 + 1800, "A");  // the switch at 180 s is exactly 1800 s old: still counts
  EXPECT_EQ(r.switches, 2u);
  r = poll(180 + 1801, "A");
  EXPECT_EQ(r.switches, 1u);
  r = poll(210 + 1801, "A");
  EXPECT_EQ(r.switches, 0u);
  EXPECT_EQ(r.minutes, 30u);
}

TEST(AppLoop, IdentifiersThatAreNotUtf8AreMended) {
  testing::FakeFrontmostApp app;
  EXPECT_FALSE(frontmost_app_id(app));
  app.set(std::string("org.ex\xFF" "ample"));
  EXPECT_EQ(*frontmost_app_id(app), "org.ex\xEF\xBF\xBD" "ample");
}

TEST(InputLoop, TheFirstTickTakesTheBaseAndTheCounterWraps) {
  InputMemory m;
  EXPECT_EQ(input_step(m, 4294967200u), 0u);
  EXPECT_EQ(input_step(m, 4294967290u), 90u);
  EXPECT_EQ(input_step(m, 14u), 20u);  // wrapped past 2^32
  EXPECT_EQ(input_step(m, 14u), 0u);
  // An unknown counter types nothing, and the next known reading is a new base.
  EXPECT_EQ(input_step(m, std::nullopt), 0u);
  EXPECT_EQ(input_step(m, 5000u), 0u);
  EXPECT_EQ(input_step(m, 5030u), 30u);
}

TEST(ScoreLoop, AfterHoursBeforeNineFromSixteenAndAtWeekends) {
  struct Case {
    unsigned day;  // December 2026: the 16th is a Wednesday
    int h, m;
    bool after;
  };
  const Case cases[] = {{16, 8, 59, true},  {16, 9, 0, false}, {16, 17, 59, false}, {16, 18, 0, true},
                        {16, 0, 0, true},   {19, 12, 0, true}, {20, 9, 30, true},   {19, 0, 0, true},
                        {20, 23, 59, true}, {21, 9, 0, false}};
  for (const auto& c : cases) {
    testing::FakeClock clock(utc_time(2026, 12, c.day, c.h, c.m, 0));
    EXPECT_EQ(is_after_hours(clock.local()), c.after) << c.day << " " << c.h << ":" << c.m;
  }
  // The local zone decides, not UTC.
  testing::FakeClock east(utc_time(2026, 12, 16, 8, 30, 0), minutes(60));
  EXPECT_FALSE(is_after_hours(east.local()));
}

TEST(Collectors, LoopsSampleOnTheirPeriodsAfterTheFirstRecompute) {
  auto clock = std::make_shared<testing::FakeClock>(utc_time(2026, 12, 16, 8, 58, 30));
  auto input = std::make_shared<testing::FakeInputActivity>();
  auto mic = std::make_shared<testing::FakeMicrophone>();
  auto front = std::make_shared<testing::FakeFrontmostApp>();
  input->set_key_count(1000);
  front->set("org.example.Editor");
  Sources src{input, mic, front, clock};

  SituationalState initial = SituationalState::make_new(clock->monotonic(), year(2026) / 12 / 16);
  auto handle = std::make_shared<SituationalStateHandle>(initial);
  host::Runtime runtime(2);
  start_all(runtime, handle, src);
  EXPECT_EQ(handle->get().interval_min, 105u);  // the recompute ran before any sample
  ASSERT_TRUE(clock->wait_for_sleepers(5));

  clock->run_for(seconds(15), seconds(15), 5);
  EXPECT_FALSE(handle->get().current_app);  // the application loop has not sampled yet
  clock->run_for(seconds(15), seconds(15), 5);
  EXPECT_EQ(handle->get().current_app, "org.example.Editor");
  EXPECT_FALSE(handle->get().after_hours);

  mic->set_in_use(true);
  input->add_keys(50);
  clock->run_for(seconds(30), seconds(15), 5);  // 60 s: key base, score tick at 08:59:30
  SituationalState s = handle->get();
  EXPECT_TRUE(s.in_meeting);
  EXPECT_TRUE(s.after_hours);
  EXPECT_EQ(s.keys_per_min, 0u);

  input->add_keys(180);
  clock->run_for(seconds(60), seconds(15), 5);  // 120 s: the first typing rate, 09:00:30
  s = handle->get();
  EXPECT_EQ(s.keys_per_min, 180u);
  EXPECT_FALSE(s.after_hours);
  EXPECT_EQ(s.continuous_screen_min, 2u);
  EXPECT_TRUE(s.in_meeting);
}

TEST(Collectors, ALoopThatFailsEndsAloneAndTheOthersSampleOn) {
  // A microphone query that meets a broken invariant ends the meeting loop
  // only.
  struct BrokenMicrophone : platform::Microphone {
    std::atomic<int> calls{0};
    bool in_use() override {
      ++calls;
      fatal("microphone state broken");
    }
  };
  auto clock = std::make_shared<testing::FakeClock>(utc_time(2026, 12, 16, 10, 0, 0));
  auto input = std::make_shared<testing::FakeInputActivity>();
  auto mic = std::make_shared<BrokenMicrophone>();
  auto front = std::make_shared<testing::FakeFrontmostApp>();
  front->set("org.example.Editor");
  auto handle =
      std::make_shared<SituationalStateHandle>(SituationalState::make_new(clock->monotonic(), year(2026) / 12 / 16));
  ::testing::internal::CaptureStderr();
  {
    host::Runtime runtime(2);
    start_all(runtime, handle, Sources{input, mic, front, clock});
    EXPECT_TRUE(clock->wait_for_sleepers(5));
    clock->run_for(minutes(3), seconds(15), 4);
    EXPECT_EQ(handle->get().current_app, "org.example.Editor");
    EXPECT_EQ(handle->get().continuous_screen_min, 3u);
  }  // the workers have finished with every task
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "microphone state broken\n");
  EXPECT_EQ(mic->calls.load(), 1);
}

TEST(Collectors, SourcesThatKnowNothingCountNoScreenTimeTypingOrSwitches) {
  // What a start without a desktop gets: sources that cannot see the user.
  // After two hours the state must be that of a user away from the screen.
  struct Rig {
    std::shared_ptr<testing::FakeClock> clock =
        std::make_shared<testing::FakeClock>(utc_time(2026, 12, 16, 10, 0, 0));
    std::shared_ptr<SituationalStateHandle> handle = std::make_shared<SituationalStateHandle>(
        SituationalState::make_new(clock->monotonic(), year(2026) / 12 / 16));
    host::Runtime runtime{2};
    SituationalState run(Sources src) {
      src.clock = clock;
      start_all(runtime, handle, src);
      EXPECT_TRUE(clock->wait_for_sleepers(5));
      clock->run_for(minutes(125), seconds(15), 5);
      return handle->get();
    }
  };
  Rig blind, away;
  SituationalState s = blind.run(Sources{std::make_shared<platform::null::NullInputActivity>(),
                                         std::make_shared<platform::null::NullMicrophone>(),
                                         std::make_shared<platform::null::NullFrontmostApp>(), nullptr});
  EXPECT_EQ(s.continuous_screen_min, 0u);
  EXPECT_EQ(s.keys_per_min, 0u);
  EXPECT_EQ(s.app_switches_30min, 0u);
  EXPECT_NE(s.contextual_message, score::kScreenMessage);

  auto idle = std::make_shared<testing::FakeInputActivity>();
  idle->set_idle_seconds(1e6);
  SituationalState a = away.run(Sources{idle, std::make_shared<testing::FakeMicrophone>(),
                                        std::make_shared<testing::FakeFrontmostApp>(), nullptr});
  EXPECT_EQ(s.score, a.score);
  EXPECT_EQ(s.level, a.level);
  EXPECT_EQ(s.interval_min, a.interval_min);
  EXPECT_EQ(s.contextual_message, a.contextual_message);
}

}  // namespace
}  // namespace velmoa::situational::collectors
