/*
 * Tests the event log and the PSS-4 questionnaire built on it against files in a temporary HOME,
 * with a fake clock fixing the timestamps. Expected lines are written byte for byte: keys sorted
 * at every depth, and the time in RFC 3339 form. The fraction has 0, 3, 6 or 9 digits. Other tests
 * cover PSS-4 scoring, the Sunday-only offer and its memory of the day, history dates in several
 * time zones, and concurrent appends from eight threads.
 */
#include "analytics/events.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "config/config.h"
#include "sessions/sessions.h"
#include "support/fake_clock.h"
#include "support/headless_app.h"
#include "support/temp_home.h"
#include "support/test_backend.h"

namespace velmoa::analytics {
namespace {

using namespace std::chrono;
using testing::FakeClock;
using testing::utc_time;

// The event log over the data folder as it is now, stamped with the clock
// (null: the system's).
EventLog log_with(std::shared_ptr<platform::Clock> clock) {
  // Settings are resolved from the environment at the time of the call, which is why the test that
  // changes XDG_DATA_HOME builds a new log to see the change.
  return EventLog(config::Settings::resolve(), std::move(clock), nullptr);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  // Only text ending in a newline counts as a line: "a\nb" gives just {"a"}, so a trailing piece
  // without '\n' is dropped.
  for (size_t p = 0, q; (q = text.find('\n', p)) != std::string::npos; p = q + 1) out.push_back(text.substr(p, q - p));
  return out;
}

TEST(EventLog, GoldenLines) {
  struct Case {
    long nanos;
    const char* ts;
  };
  // Fraction digits come in groups of three with whole zero groups trimmed. 120000000 keeps
  // ".120", 1 needs all nine digits, and zero nanoseconds has no fraction at all.
  const Case stamps[] = {{0, "2026-12-14T08:30:00+00:00"},
                         {123000000, "2026-12-14T08:30:00.123+00:00"},
                         {120000000, "2026-12-14T08:30:00.120+00:00"},
                         {123456000, "2026-12-14T08:30:00.123456+00:00"},
                         {123456789, "2026-12-14T08:30:00.123456789+00:00"},
                         {1, "2026-12-14T08:30:00.000000001+00:00"}};
  for (const auto& c : stamps)
    EXPECT_EQ(event_line("app_launched", Json::object(), utc_time(2026, 12, 14, 8, 30, 0, c.nanos)),
              std::string(R"({"meta":{},"ts":")") + c.ts + R"(","type":"app_launched"})" "\n");

  // The output sorts keys at each depth (alpha before zeta, a before b), keeps é as raw UTF-8
  // bytes, escapes the newline, and escapes the quotes inside the type.
  Json meta = Json::parse(R"({"zeta":[3,{"b":1,"a":"\u00e9\n"}],"alpha":null})");
  EXPECT_EQ(event_line("any \"text\"", meta, utc_time(2026, 1, 2, 3, 4, 5)),
            "{\"meta\":{\"alpha\":null,\"zeta\":[3,{\"a\":\"\xC3\xA9\\n\",\"b\":1}]},"
            "\"ts\":\"2026-01-02T03:04:05+00:00\",\"type\":\"any \\\"text\\\"\"}\n");
}

TEST(EventLog, LogEventStoresAnEmptyObjectForAbsentOrNullMeta) {
  testing::TempHome home;
  auto clock = std::make_shared<FakeClock>(utc_time(2026, 12, 14, 8, 30, 0));
  auto log = log_with(clock);
  ASSERT_TRUE(log.log_event("session_completed", std::nullopt).ok());
  // An absent meta and a JSON null both become {}, while any other value, object or not, is stored
  // as given.
  ASSERT_TRUE(log.log_event("a", Json(nullptr)).ok());
  ASSERT_TRUE(log.log_event("b", Json(5)).ok());
  ASSERT_TRUE(log.log_event("c", Json("text")).ok());
  EXPECT_EQ(*home.read("events.jsonl"),
            R"({"meta":{},"ts":"2026-12-14T08:30:00+00:00","type":"session_completed"})" "\n"
            R"({"meta":{},"ts":"2026-12-14T08:30:00+00:00","type":"a"})" "\n"
            R"({"meta":5,"ts":"2026-12-14T08:30:00+00:00","type":"b"})" "\n"
            R"({"meta":"text","ts":"2026-12-14T08:30:00+00:00","type":"c"})" "\n");

  std::filesystem::remove(home.app_dir() / "events.jsonl");
  std::filesystem::create_directories(home.app_dir() / "events.jsonl");
  // With the log file replaced by a directory, appending fails with the operating system's message
  // for that error.
  EXPECT_EQ(log.log_event("x", std::nullopt).error(), "Is a directory (os error 21)");
  home.write("blocker", "");
  // Pointing XDG_DATA_HOME below a plain file leaves no events path to resolve; TempHome's
  // destructor restores the variable.
  setenv("XDG_DATA_HOME", (home.app_dir() / "blocker").c_str(), 1);
  EXPECT_EQ(log_with(clock).log_event("x", std::nullopt).error(), "Could not resolve events path");
}

TEST(Pss4, ScoringReversesItemsTwoAndThreeAndCapsAtFour) {
  struct Case {
    std::vector<std::uint8_t> answers;
    int total;
  };
  // Each answer is capped at 4, and items two and three count as 4 minus that. {9,0,0,0} gives
  // 4+4+4+0 = 12, {1,255,7,3} gives 1+0+0+3 = 4, and {0,0,0,0} gives 0+4+4+0 = 8.
  const Case cases[] = {{{0, 4, 4, 0}, 0}, {{4, 0, 0, 4}, 16}, {{2, 2, 2, 2}, 8},
                        {{9, 0, 0, 0}, 12}, {{1, 255, 7, 3}, 4}, {{0, 0, 0, 0}, 8}};
  for (const auto& c : cases) EXPECT_EQ(pss4_total(c.answers), c.total);
}

TEST(Pss4, SubmitLogsTheAnswersAsReceivedAndRemembersTheDay) {
  testing::TempHome home;
  auto clock = std::make_shared<FakeClock>(utc_time(2026, 12, 20, 10, 0, 0));  // a Sunday
  auto log = log_with(clock);
  EXPECT_TRUE(log.should_show_pss4());

  // Three, five and zero answers are all refused before anything is written, as the missing log
  // file below confirms.
  for (auto wrong : {std::vector<std::uint8_t>{1, 2, 3}, std::vector<std::uint8_t>{1, 2, 3, 4, 0}, {}}) {
    auto r = log.submit_pss4(wrong);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "PSS-4 requires exactly 4 answers");
  }
  EXPECT_FALSE(home.read("events.jsonl"));

  auto r = log.submit_pss4({9, 0, 0, 0});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 12);
  // The line keeps the answers as received, with 9 uncapped, beside the capped score.
  EXPECT_EQ(*home.read("events.jsonl"),
            R"({"meta":{"answers":[9,0,0,0],"score":12},"ts":"2026-12-20T10:00:00+00:00","type":"pss4"})" "\n");
  // The stored date is the clock's day, and that alone turns the offer off for the rest of the
  // day.
  EXPECT_EQ(log.settings().load().last_pss4_date, "2026-12-20");
  EXPECT_FALSE(log.should_show_pss4());
  EXPECT_EQ(log.pss4_history(), (std::vector<Pss4Entry>{{"2026-12-20", 12}}));
}

TEST(Pss4, OfferedOnSundaysUntilSubmittedOrDismissedThatDay) {
  testing::TempHome home;
  auto clock = std::make_shared<FakeClock>(utc_time(2026, 12, 14, 12, 0, 0));  // Monday
  auto log = log_with(clock);
  // Monday the 14th through Saturday the 19th offer nothing: six daily steps before Sunday.
  for (int day = 0; day < 6; ++day) {
    EXPECT_FALSE(log.should_show_pss4()) << day;
    clock->advance(hours(24));
  }
  EXPECT_TRUE(log.should_show_pss4());  // Sunday the 20th
  ASSERT_TRUE(log.dismiss_pss4().ok());
  EXPECT_FALSE(log.should_show_pss4());
  clock->advance(hours(7 * 24));
  EXPECT_TRUE(log.should_show_pss4());  // the next Sunday
  // A date stored in another form does not match today's ISO date, so the offer comes back.
  ASSERT_TRUE(log.settings().modify([](config::VelmoaConfig& c) { c.last_pss4_date = "27/12/2026"; }).ok());
  EXPECT_TRUE(log.should_show_pss4());  // another form of the day is not today
  auto lines = lines_of(*home.read("events.jsonl"));
  // Only the dismissal is logged; should_show_pss4 writes nothing itself.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], R"({"meta":{},"ts":"2026-12-20T12:00:00+00:00","type":"pss4_dismissed"})");
}

TEST(Pss4, DismissKeepsTheDateWhenTheLogCannotBeWritten) {
  testing::TempHome home;
  auto clock = std::make_shared<FakeClock>(utc_time(2026, 12, 20, 12, 0, 0));
  auto log = log_with(clock);
  // With a directory in place of the log, both dismiss and submit fail, and neither stores
  // last_pss4_date.
  std::filesystem::create_directories(home.app_dir() / "events.jsonl");
  EXPECT_FALSE(log.dismiss_pss4().ok());
  EXPECT_FALSE(log.submit_pss4({1, 1, 1, 1}).ok());
  EXPECT_FALSE(log.settings().load().last_pss4_date);
}

TEST(Pss4, HistoryDatesAreLocalDays) {
  testing::TempHome home;
  home.write("events.jsonl",
             R"({"meta":{"score":5},"ts":"2026-12-14T23:30:00+00:00","type":"pss4"})" "\n"
             R"({"meta":{"score":6},"ts":"2026-12-15T00:30:00+01:00","type":"pss4"})" "\n"
             R"({"meta":{"score":7},"ts":"2026-12-14t23:30:00.25z","type":"pss4"})" "\n"
             R"({"meta":{"score":8},"ts":"2026-02-30T10:00:00+00:00","type":"pss4"})" "\n"
             // Beyond the years the wall clock can hold: the date as written.
             R"({"meta":{"score":9},"ts":"3000-01-01T23:30:00-05:00","type":"pss4"})" "\n"
             R"({"meta":{"score":3},"ts":"1600-06-01T00:30:00+01:00","type":"pss4"})" "\n");
  // Example: 2026-12-14T23:30Z is the 14th at UTC and at UTC-5, but 00:30 on the 15th at UTC+1.
  // The second line, 00:30+01:00, is that same instant.
  FakeClock utc(utc_time(2026, 12, 16, 0, 0, 0));
  FakeClock east(utc_time(2026, 12, 16, 0, 0, 0), minutes(60));
  FakeClock west(utc_time(2026, 12, 16, 0, 0, 0), minutes(-300));
  // February 30 and the years 3000 and 1600 keep the date as written in every zone, and lower-case
  // 't' and 'z' are accepted.
  EXPECT_EQ(pss4_history(config::app_data_dir(), utc), (std::vector<Pss4Entry>{
                                   {"2026-12-14", 5}, {"2026-12-14", 6}, {"2026-12-14", 7}, {"2026-02-30", 8},
                                   {"3000-01-01", 9}, {"1600-06-01", 3}}));
  EXPECT_EQ(pss4_history(config::app_data_dir(), east), (std::vector<Pss4Entry>{
                                    {"2026-12-15", 5}, {"2026-12-15", 6}, {"2026-12-15", 7}, {"2026-02-30", 8},
                                    {"3000-01-01", 9}, {"1600-06-01", 3}}));
  EXPECT_EQ(pss4_history(config::app_data_dir(), west), (std::vector<Pss4Entry>{
                                    {"2026-12-14", 5}, {"2026-12-14", 6}, {"2026-12-14", 7}, {"2026-02-30", 8},
                                    {"3000-01-01", 9}, {"1600-06-01", 3}}));
  std::filesystem::remove(home.app_dir() / "events.jsonl");
  // With no log file the history is empty rather than an error.
  EXPECT_TRUE(pss4_history(config::app_data_dir(), utc).empty());
}

TEST(LogAppends, EightThreadsLoseNoLineAndInterleaveNone) {
  testing::TempHome home;
  auto log = log_with(nullptr);
  constexpr int kThreads = 8, kEach = 250;
  std::string pad(3000, 'p');  // lines longer than a pipe buffer's atomic write
  // Session records go to sessions.jsonl from the same threads, so both files are written under
  // contention.
  const sessions::PracticeLog practices(config::app_data_dir(), nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // A failing ASSERT here returns only from this thread's lambda; the failure is still
        // reported, and the counts below come up short.
        ASSERT_TRUE(log.append_event("load", Json{{"t", t}, {"i", i}, {"pad", pad}}).ok());
        sessions::SessionRecord r;
        r.session_id = std::to_string(t) + ":" + std::to_string(i);
        r.technique_name = pad;
        r.completed = i % 2 == 0;
        ASSERT_TRUE(practices.record_session(r).ok());
      }
    });
  for (auto& th : threads) th.join();

  std::set<std::pair<int, int>> seen;
  for (const auto& line : lines_of(*home.read("events.jsonl"))) {
    Json j = Json::parse(line);  // throws on an interleaved line
    seen.emplace(j["meta"]["t"].get<int>(), j["meta"]["i"].get<int>());
  }
  // All 2000 distinct (t, i) pairs must appear: a lost line shrinks the set, and an interleaved
  // line fails to parse first.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
  std::set<std::string> ids;
  for (const auto& line : lines_of(*home.read("sessions.jsonl"))) ids.insert(Json::parse(line)["session_id"]);
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
  // Every even i marks its session completed, so 1000 of the 8 × 250 = 2000 sessions count as
  // completed.
  EXPECT_EQ(practices.get_session_stats(), (sessions::SessionStats{kThreads * kEach / 2, kThreads * kEach}));
}

}  // namespace
}  // namespace velmoa::analytics
