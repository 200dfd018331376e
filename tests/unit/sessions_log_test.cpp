#include "sessions/sessions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "analytics/events.h"
#include "host/headless_backend.h"
#include "support/fake_clock.h"
#include "sessions/log_reader.h"
#include "support/headless_app.h"
#include "support/temp_home.h"
#include "util/utf8.h"

namespace velmoa::sessions {
namespace {

using testing::FakeClock;
using testing::utc_time;

host::App headless_app() {
  host::Builder b;
  return testing::headless_app(b);
}

SessionRecord sample() {
  SessionRecord r;
  r.session_id = "s-1";
  r.started_at = "2026-12-14T08:30:00.000Z";
  r.technique_name = "Box \"4\" breath";
  r.technique_kind = "breathing";
  r.intended_duration_sec = 75;
  r.actual_duration_sec = 60;
  r.completed = true;
  return r;
}

TEST(PracticeLog, LineIsCompactSortedAndEndsWithOneLineFeed) {
  EXPECT_EQ(session_line(sample()),
            R"({"actual_duration_sec":60,"completed":true,"intended_duration_sec":75,"session_id":"s-1",)"
            R"("started_at":"2026-12-14T08:30:00.000Z","technique_kind":"breathing","technique_name":"Box \"4\" breath"})"
            "\n");
  SessionRecord odd = sample();
  odd.session_id = "tab\there \xC3\xA9";
  odd.started_at = "";  // stored as received, not validated
  odd.completed = false;
  odd.actual_duration_sec = 18446744073709551615u;
  EXPECT_EQ(session_line(odd),
            R"({"actual_duration_sec":18446744073709551615,"completed":false,"intended_duration_sec":75,)"
            "\"session_id\":\"tab\\there \xC3\xA9\",\"started_at\":\"\",\"technique_kind\":\"breathing\","
            R"("technique_name":"Box \"4\" breath"})"
            "\n");
}

TEST(PracticeLog, RecordsAppendToTheFileAndAreCounted) {
  testing::TempHome home;
  auto app = headless_app();
  EXPECT_EQ(get_session_stats(), (SessionStats{0, 0}));  // no file yet

  mode_t old = umask(022);
  ASSERT_TRUE(record_session(app, sample()).ok());
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat((home.app_dir() / "sessions.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 before the umask

  SessionRecord unfinished = sample();
  unfinished.completed = false;
  ASSERT_TRUE(record_session(app, unfinished).ok());
  EXPECT_EQ(get_session_stats(), (SessionStats{1, 2}));
  EXPECT_EQ(*home.read("sessions.jsonl"), session_line(sample()) + session_line(unfinished));
}

TEST(PracticeLog, FailuresAnswerTheirTextAndWriteNothing) {
  testing::TempHome home;
  auto app = headless_app();
  std::filesystem::create_directories(home.app_dir() / "sessions.jsonl");  // cannot be opened for writing
  auto st = record_session(app, sample());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Is a directory (os error 21)");

  home.write("blocker", "x");
  setenv("XDG_DATA_HOME", (home.app_dir() / "blocker").c_str(), 1);  // the directory cannot be created
  st = record_session(app, sample());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Could not resolve sessions path");
  EXPECT_EQ(get_session_stats(), (SessionStats{0, 0}));
}

// Every reader rule in one table: how a line counts in the practice log's
// statistics and whether it gives a PSS-4 history entry.
struct LineCase {
  const char* line;
  int total, completed;
  std::optional<analytics::Pss4Entry> pss4;
};

TEST(LogReaders, TolerateAndRejectLines) {
  const LineCase cases[] = {
      {"{}", 1, 0, {}},
      {"not json", 1, 0, {}},
      {" \t  ", 0, 0, {}},
      {"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8", 0, 0, {}},  // Unicode white space only
      {"", 0, 0, {}},
      {R"({"completed":true})", 1, 1, {}},
      {R"({"completed":true})" "\r", 1, 1, {}},  // Windows line ending
      {"\x0c  {\"completed\":true} \xE2\x80\x83", 1, 1, {}},
      {R"({"completed":"true"})", 1, 0, {}},
      {R"({"completed":1})", 1, 0, {}},
      {R"({"completed":false})", 1, 0, {}},
      {"[true]", 1, 0, {}},
      {R"({"completed":true} trailing)", 1, 0, {}},
      {R"({"completed":true,"completed":false})", 1, 0, {}},  // a repeated key: the last one holds
      {R"({"completed":false,"completed":true})", 1, 1, {}},
      {R"({"completed":[true]})", 1, 0, {}},
      {R"({"completed":{"completed":true}})", 1, 0, {}},
      {R"({"x":{"completed":true}})", 1, 0, {}},
      {R"({"x":[{"completed":true}],"completed":true,"y":{}})", 1, 1, {}},
      {R"({"completed":true)", 1, 0, {}},
      {R"({"meta":{"answers":[1,2,3,4],"score":7},"ts":"2026-12-14T08:30:00+00:00","type":"pss4"})", 1, 0,
       analytics::Pss4Entry{"2026-12-14", 7}},
      {R"({"meta":{"score":300},"ts":"2026-12-14T08:30:00.5Z","type":"pss4"})", 1, 0,
       analytics::Pss4Entry{"2026-12-14", 44}},  // only the low 8 bits count
      {R"({"meta":{"score":3},"ts":"14/12/2026 08:30","type":"pss4"})", 1, 0, analytics::Pss4Entry{"14/12/2026", 3}},
      {R"({"meta":{"score":3},"ts":"2026","type":"pss4"})", 1, 0, analytics::Pss4Entry{"2026", 3}},
      {"{\"meta\":{\"score\":3},\"ts\":\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3"
       "\xA9xyz\",\"type\":\"pss4\"}",
       1, 0, analytics::Pss4Entry{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3}},
      {R"({"ts":"2026-12-14T08:30:00+00:00","type":"pss4"})", 1, 0, {}},
      {R"({"meta":[7],"ts":"2026-12-14T08:30:00+00:00","type":"pss4"})", 1, 0, {}},
      {R"({"meta":{"score":-1},"ts":"2026-12-14T08:30:00+00:00","type":"pss4"})", 1, 0, {}},
      {R"({"meta":{"score":7.5},"ts":"2026-12-14T08:30:00+00:00","type":"pss4"})", 1, 0, {}},
      {R"({"meta":{"score":7.0},"ts":"2026-12-14T08:30:00+00:00","type":"pss4"})", 1, 0, {}},
      {R"({"meta":{"score":"7"},"ts":"2026-12-14T08:30:00+00:00","type":"pss4"})", 1, 0, {}},
      {R"({"meta":{"score":7},"ts":1765700000,"type":"pss4"})", 1, 0, {}},
      {R"({"meta":{"score":7},"ts":"2026-12-14T08:30:00+00:00","type":"PSS4"})", 1, 0, {}},
      {R"({"meta":{"score":9},"ts":"2026-12-14T08:30:00+00:00","type":"p\u0073s4"})", 1, 0,
       analytics::Pss4Entry{"2026-12-14", 9}},
      {R"({"completed":true,"meta":{"score":2},"ts":"2026-12-14T08:30:00+00:00","type":"pss4"})", 1, 1,
       analytics::Pss4Entry{"2026-12-14", 2}},
  };
  testing::TempHome home;
  FakeClock clock(utc_time(2026, 12, 16, 12, 0, 0));
  std::string file;
  int total = 0, completed = 0;
  std::vector<analytics::Pss4Entry> history;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    home.write("one.jsonl", std::string(c.line) + "\n");
    SessionStats s = session_stats_of(home.app_dir() / "one.jsonl");
    EXPECT_EQ(s.total, static_cast<std::uint32_t>(c.total));
    EXPECT_EQ(s.completed, static_cast<std::uint32_t>(c.completed));
    auto trimmed = util::utf8::trim_unicode_space(std::string_view(c.line).substr(
        0, std::string_view(c.line).ends_with('\r') ? std::strlen(c.line) - 1 : std::strlen(c.line)));
    EXPECT_EQ(analytics::pss4_entry_of(trimmed, clock), c.pss4);
    file += std::string(c.line) + "\n";
    total += c.total;
    completed += c.completed;
    if (c.pss4) history.push_back(*c.pss4);
  }
  // The whole table as one file, then a line that is not UTF-8: reading stops there.
  file += "{\"completed\":true,\"x\":\"\xFF\"}\n";
  file += R"({"completed":true,"meta":{"score":1},"ts":"2026-12-14T08:30:00+00:00","type":"pss4"})" "\n";
  home.write("sessions.jsonl", file);
  home.write("events.jsonl", file);
  EXPECT_EQ(get_session_stats(),
            (SessionStats{static_cast<std::uint32_t>(completed), static_cast<std::uint32_t>(total)}));
  EXPECT_EQ(analytics::pss4_history(clock), history);

  // A last line without its line feed still counts.
  home.write("sessions.jsonl", "{\"completed\":true}\n{\"completed\":true}");
  EXPECT_EQ(get_session_stats(), (SessionStats{2, 2}));
}

TEST(LogReaders, LongLinesCrossTheReadBuffer) {
  testing::TempHome home;
  std::string pad(20000, 'x');
  std::string line = R"({"completed":true,"pad":")" + pad + "\"}\n";
  home.write("sessions.jsonl", line + line + "\n" + line);
  EXPECT_EQ(get_session_stats(), (SessionStats{3, 3}));
}

}  // namespace
}  // namespace velmoa::sessions
