/*
 * Checks the situational score. compute maps activity inputs to a score, a level label, a reminder
 * interval and a message, and level_of maps a score to its band. recompute writes those results
 * into a SituationalState, and the snapshot renders that state as JSON with a fixed key order.
 * Each table row runs through compute and is compared field by field, so a change to any weight,
 * threshold or tie-break fails under the row's name.
 */
#include "situational/score.h"

#include <gtest/gtest.h>

namespace velmoa::situational {
namespace {

using score::Inputs;

// One example row: the inputs and the four results compute must give. The name is shown by
// SCOPED_TRACE when a check fails.
struct ScoreCase {
  const char* name;
  Inputs in;
  int score;
  const char* label;
  std::uint64_t interval;
  const char* message;
};

// Both run readings get the same value, as when the continuity term and the interval are taken at
// one instant.
Inputs run(std::uint64_t seconds) {
  Inputs in;
  in.run_seconds = in.run_seconds_interval = seconds;
  return in;
}

// Applies fn to a copy of in and returns it, so a row starts from run() and sets only the fields
// it varies.
Inputs with(Inputs in, auto&& fn) {
  fn(in);
  return in;
}

TEST(Score, ExamplesGiveScoreLabelIntervalAndMessage) {
  using namespace score;
  // Neighbouring rows pin each threshold from both sides (S=90 and 91, W=26 and 27, the screen
  // term at and just above 0.05). The tie rows fix which message wins when two terms weigh the
  // same.
  const ScoreCase cases[] = {
      {"nothing yet", run(0), 100, "calm", 105, kDefaultMessage},
      {"two hours at the screen", with(run(7200), [](Inputs& i) { i.screen_min = 120; }), 70, "normal", 70,
       kScreenMessage},
      {"screen term exactly 0.05", with(run(1440), [](Inputs& i) { i.screen_min = 24; }), 94, "calm", 105,
       kDefaultMessage},
      {"screen term above 0.05", with(run(1500), [](Inputs& i) { i.screen_min = 25; }), 94, "calm", 105,
       kScreenMessage},
      {"every ratio capped, after hours",
       with(run(7200),
            [](Inputs& i) {
              i.screen_min = 120, i.meeting_min = 360, i.back_to_back = 3, i.switches = 40, i.keys_per_min = 250,
              i.after_hours = true;
            }),
       0, "heavy", 40, kScreenMessage},
      {"S=90 keeps base 90", with(run(7200), [](Inputs& i) { i.screen_min = 90; }), 76, "normal", 90,
       kScreenMessage},
      {"S=91 base 70", with(run(7200), [](Inputs& i) { i.screen_min = 91; }), 76, "normal", 70, kScreenMessage},
      {"S=121 base 55", with(run(7200), [](Inputs& i) { i.screen_min = 121; }), 70, "normal", 55, kScreenMessage},
      {"every reduction, floored at 40",
       with(run(7200),
            [](Inputs& i) {
              i.screen_min = 200, i.meeting_min = 300, i.back_to_back = 3, i.switches = 35, i.keys_per_min = 210,
              i.after_hours = true;
            }),
       7, "heavy", 40, kScreenMessage},
      {"focused fresh start reaches 120",
       with(run(100), [](Inputs& i) { i.minutes_in_app = 50, i.switches = 2; }), 99, "calm", 120, kDefaultMessage},
      {"screen and meetings tie: meetings", with(run(7200), [](Inputs& i) { i.screen_min = 48, i.meeting_min = 180; }),
       75, "normal", 90, kMeetingsMessage},
      {"switching and typing tie: typing", with(run(7200), [](Inputs& i) { i.switches = 16, i.keys_per_min = 150; }),
       83, "calm", 90, kTypingMessage},
      {"after hours, W=26", with(run(7200), [](Inputs& i) { i.after_hours = true, i.switches = 26; }), 75, "normal",
       80, kAfterHoursMessage},
      {"after hours, W=27", with(run(7200), [](Inputs& i) { i.after_hours = true, i.switches = 27; }), 75, "normal",
       80, kSwitchingMessage},
      {"98.5 rounds away from zero", run(2160), 99, "calm", 105, kDefaultMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row is computed on its own; no state carries from one row to the next.
    Outputs o = compute(c.in);
    EXPECT_EQ(o.score, c.score);
    EXPECT_STREQ(level_name(o.level), c.label);
    EXPECT_EQ(o.interval_min, c.interval);
    EXPECT_STREQ(o.message, c.message);
  }
}

TEST(Score, LevelBoundaries) {
  // The top and bottom of each band: 80 and 79 split calm from normal, 60 and 59 normal from
  // dense, 40 and 39 dense from heavy.
  const std::pair<int, const char*> cases[] = {{100, "calm"},  {80, "calm"},  {79, "normal"}, {60, "normal"},
                                               {59, "dense"},  {40, "dense"}, {39, "heavy"},  {0, "heavy"}};
  for (auto [s, name] : cases) EXPECT_STREQ(level_name(score::level_of(static_cast<std::uint8_t>(s))), name) << s;
}

TEST(Score, RecomputeWritesTheStateAndRereadsTheRunForTheInterval) {
  // A fixed starting instant; the run's length is the gap between it and each recompute time.
  Instant t0 = Instant(std::chrono::hours(10));
  SituationalState s = SituationalState::make_new(t0, {});
  score::recompute(s, t0);
  EXPECT_EQ(s.interval_min, 105u);  // no meeting minutes, a run under an hour
  EXPECT_EQ(s.score, 100);
  EXPECT_EQ(s.contextual_message, kDefaultMessage);

  // The continuity term sees 3599 s, the interval's second reading 3600 s.
  score::recompute(s, t0 + std::chrono::seconds(3599), t0 + std::chrono::seconds(3600));
  // The drop from 105 to 90 comes from the second time argument crossing the hour, not from the
  // first.
  EXPECT_EQ(s.interval_min, 90u);
  s.continuous_screen_min = 120;
  // Only the continuous screen minutes changed, and with one time argument the interval's reading
  // is 3599 s again, under the hour.
  score::recompute(s, t0 + std::chrono::seconds(3599));
  EXPECT_EQ(s.interval_min, 85u);  // 70 + 15
  EXPECT_EQ(s.level, 1);
  EXPECT_EQ(s.contextual_message, score::kScreenMessage);
}

TEST(Snapshot, KeysInOrderAndNullApp) {
  // The handle holds a fresh state; with() runs the lambda on it, and get_situational_snapshot
  // reads it back.
  SituationalStateHandle h(SituationalState::make_new(Instant{}, {}));
  h.with([](SituationalState& s) {
    s.score = 72;
    s.level = 1;
    s.interval_min = 70;
    s.in_meeting = true;
    s.continuous_screen_min = 33;
    s.cumulative_meeting_min_today = 12;
  });
  // The compact dump keeps the snapshot's own key order, not sorted order. The label is derived
  // from level 1, and a current_app never set comes out as null.
  EXPECT_EQ(dump_compact(get_situational_snapshot(h).to_json()),
            R"({"score":72,"interval_min":70,"label":"normal","contextual_message":"A clean start. Settle into the )"
            R"(breath.","in_meeting":true,"current_app":null,"continuous_screen_min":33,)"
            R"("cumulative_meeting_min_today":12,"after_hours":false})");
  h.with([](SituationalState& s) { s.current_app = "org.example.Editor"; });
  // Once set, current_app appears as the plain string.
  EXPECT_EQ(get_situational_snapshot(h).to_json()["current_app"], "org.example.Editor");
}

}  // namespace
}  // namespace velmoa::situational
