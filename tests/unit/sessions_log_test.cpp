/*
 * Checks the practice log and the readers that count its lines. session_line renders a
 * SessionRecord as one compact JSON line, and record_session appends it to sessions.jsonl in the
 * app data folder. get_session_stats and session_stats_of count records and completed ones without
 * fully parsing them. analytics::pss4_entry_of and pss4_history pick check-ins out of the event
 * log under the same line rules. A table pins those rules, and a second test checks that many
 * grammar corner cases count the same as under parse_json. The last tests cover check-ins spread
 * through a long event log and lines longer than the read buffer.
 */
#include "sessions/sessions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analytics/events.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "util/jsonl.h"
#include "util/utf8.h"

namespace velmoa::sessions {
namespace {

using testing::FakeClock;
using testing::utc_time;

// The practice log over the data folder as it is now.
PracticeLog practice_log() { return PracticeLog(config::app_data_dir(), nullptr); }

// The quote in the technique name checks the line's string escaping.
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
  // Keys come out in alphabetical order rather than field order, with no spaces and a single
  // trailing line feed.
  EXPECT_EQ(session_line(sample()),
            R"({"actual_duration_sec":60,"completed":true,"intended_duration_sec":75,"session_id":"s-1",)"
            R"("started_at":"2026-12-14T08:30:00.000Z","technique_kind":"breathing","technique_name":"Box \"4\" breath"})"
            "\n");
  SessionRecord odd = sample();
  // The tab must be escaped as \t, while the multi-byte UTF-8 bytes pass through unescaped.
  odd.session_id = "tab\there \xC3\xA9";
  odd.started_at = "";  // stored as received, not validated
  odd.completed = false;
  // The largest 64-bit value is written as a full integer.
  odd.actual_duration_sec = 18446744073709551615u;
  EXPECT_EQ(session_line(odd),
            R"({"actual_duration_sec":18446744073709551615,"completed":false,"intended_duration_sec":75,)"
            "\"session_id\":\"tab\\there \xC3\xA9\",\"started_at\":\"\",\"technique_kind\":\"breathing\","
            R"("technique_name":"Box \"4\" breath"})"
            "\n");
}

TEST(PracticeLog, RecordsAppendToTheFileAndAreCounted) {
  testing::TempHome home;
  const PracticeLog log = practice_log();
  // SessionStats lists completed first, then total; with no file both are zero.
  EXPECT_EQ(get_session_stats(config::app_data_dir()), (SessionStats{0, 0}));  // no file yet

  // The umask is set around the write so the mode check does not depend on the runner's own umask,
  // and it is restored straight after.
  mode_t old = umask(022);
  ASSERT_TRUE(log.record_session(sample()).ok());
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat((home.app_dir() / "sessions.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 before the umask

  SessionRecord unfinished = sample();
  unfinished.completed = false;
  ASSERT_TRUE(log.record_session(unfinished).ok());
  // One completed out of two recorded.
  EXPECT_EQ(get_session_stats(config::app_data_dir()), (SessionStats{1, 2}));
  // Each record adds exactly its session_line, in order, and nothing more.
  EXPECT_EQ(*home.read("sessions.jsonl"), session_line(sample()) + session_line(unfinished));
}

TEST(PracticeLog, FailuresAnswerTheirTextAndWriteNothing) {
  testing::TempHome home;
  const PracticeLog log = practice_log();
  // A directory where the file should be makes the open fail, and the error carries the OS message
  // with its errno.
  std::filesystem::create_directories(home.app_dir() / "sessions.jsonl");  // cannot be opened for writing
  auto st = log.record_session(sample());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Is a directory (os error 21)");

  home.write("blocker", "x");
  // Pointing XDG_DATA_HOME beneath a regular file means the data folder cannot be created. That
  // failure gives a fixed text rather than an OS message.
  setenv("XDG_DATA_HOME", (home.app_dir() / "blocker").c_str(), 1);  // the directory cannot be created
  st = practice_log().record_session(sample());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Could not resolve sessions path");
  // Reading from the unreachable folder counts nothing.
  EXPECT_EQ(get_session_stats(config::app_data_dir()), (SessionStats{0, 0}));
}

// Every reader rule in one table: how a line counts in the practice log's
// statistics (only records, one JSON object per line, count) and whether it
// gives a PSS-4 history entry.
struct LineCase {
  // total and completed are what session_stats_of must count for this line alone. pss4 is the
  // entry pss4_entry_of must return, or empty when the line gives none.
  const char* line;
  int total, completed;
  std::optional<analytics::Pss4Entry> pss4;
};

TEST(LogReaders, TolerateAndRejectLines) {
  // After trimming, a line is a record only if it is one whole JSON object, and completed counts
  // only as a top-level boolean true. A check-in needs type exactly pss4 (escapes allowed) and a
  // string ts, cut to its first ten characters, not bytes. It also needs an object meta whose
  // score is a plain non-negative integer below 2^64, kept modulo 256: 300 gives 44, 2^64-1 gives
  // 255. For a repeated key, the last one holds.
  const LineCase cases[] = {
      {"{}", 1, 0, {}},
      {"not json", 0, 0, {}},
      {" \t  ", 0, 0, {}},
      {"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8", 0, 0, {}},  // Unicode white space only
      {"", 0, 0, {}},
      {R"({"completed":true})", 1, 1, {}},
      {R"({"completed":true})" "\r", 1, 1, {}},  // Windows line ending
      {"\x0c  {\"completed\":true} \xE2\x80\x83", 1, 1, {}},
      {R"({"completed":"true"})", 1, 0, {}},
      {R"({"completed":1})", 1, 0, {}},
      {R"({"completed":false})", 1, 0, {}},
      {"[true]", 0, 0, {}},
      {R"({"completed":true} trailing)", 0, 0, {}},
      {R"({"completed":true,"completed":false})", 1, 0, {}},  // a repeated key: the last one holds
      {R"({"completed":false,"completed":true})", 1, 1, {}},
      {R"({"completed":[true]})", 1, 0, {}},
      {R"({"completed":{"completed":true}})", 1, 0, {}},
      {R"({"x":{"completed":true}})", 1, 0, {}},
      {R"({"x":[{"completed":true}],"completed":true,"y":{}})", 1, 1, {}},
      {R"({"completed":true)", 0, 0, {}},  // a record cut short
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
      {R"({"meta":{"score":18446744073709551615},"ts":"2026-12-14T08:30:00+00:00","type":"pss4"})", 1, 0,
       analytics::Pss4Entry{"2026-12-14", 255}},
      {R"({"meta":{"score":18446744073709551616},"ts":"2026-12-14T08:30:00+00:00","type":"pss4"})", 1, 0, {}},
      {R"({"meta":{"score":-0},"ts":"2026-12-14T08:30:00+00:00","type":"pss4"})", 1, 0, {}},
      {R"({"meta":{"score":1e1},"ts":"2026-12-14T08:30:00+00:00","type":"pss4"})", 1, 0, {}},
      {R"({"meta":{"score":4},"ts":"2026-12-14T08:30:00\u002B00:00","type":"pss4"})", 1, 0,
       analytics::Pss4Entry{"2026-12-14", 4}},
      {R"({"meta":{"score":2},"ts":"x","type":"pss4","type":"other"})", 1, 0, {}},
      {R"({"type":"other","meta":{"score":2},"ts":"x","type":"pss4"})", 1, 0, analytics::Pss4Entry{"x", 2}},
      {R"({"meta":{"score":2},"meta":{"nothing":1},"ts":"x","type":"pss4"})", 1, 0, {}},
      {R"({"meta":{"score":2,"score":"2"},"ts":"x","type":"pss4"})", 1, 0, {}},
      {R"({"meta":{"score":2},"ts":"x","type":"pss4","n":1e400})", 0, 0, {}},  // not JSON: out of range
  };
  testing::TempHome home;
  // pss4_entry_of and pss4_history both take this clock, set two days after the check-ins' dates.
  FakeClock clock(utc_time(2026, 12, 16, 12, 0, 0));
  std::string file;
  // Running sums and entries across all rows, for the whole-file check below.
  int total = 0, completed = 0;
  std::vector<analytics::Pss4Entry> history;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Each row is written alone so session_stats_of sees exactly that line.
    home.write("one.jsonl", std::string(c.line) + "\n");
    SessionStats s = session_stats_of(home.app_dir() / "one.jsonl");
    EXPECT_EQ(s.total, static_cast<std::uint32_t>(c.total));
    EXPECT_EQ(s.completed, static_cast<std::uint32_t>(c.completed));
    // The line is handed over as the file reader would hand it: a trailing carriage return
    // dropped, then Unicode white space trimmed.
    auto trimmed = util::utf8::trim_unicode_space(std::string_view(c.line).substr(
        0, std::string_view(c.line).ends_with('\r') ? std::strlen(c.line) - 1 : std::strlen(c.line)));
    EXPECT_EQ(analytics::pss4_entry_of(trimmed, clock), c.pss4);
    // The rows are also gathered into one file, whose counts must be the sum of the per-line
    // results.
    file += std::string(c.line) + "\n";
    total += c.total;
    completed += c.completed;
    if (c.pss4) history.push_back(*c.pss4);
  }
  // The whole table as one file, then lines that are not UTF-8 (a record
  // cut inside a character, a stray byte): they are passed over and the
  // records after them count.
  file += "{\"completed\":true,\"x\":\"\xFF\"}\n";
  file += "{\"completed\":true,\"meta\":{\"score\":5},\"ts\":\"2026-12-14T08:30:00+00:00\",\"type\":\"pss4\",\"n\":\"\xC3\n";
  // A valid record after the broken lines: one more completed, one more total and a check-in of
  // score 1, hence the +1s below.
  file += R"({"completed":true,"meta":{"score":1},"ts":"2026-12-14T08:30:00+00:00","type":"pss4"})" "\n";
  home.write("sessions.jsonl", file);
  // The same text also serves as the event log, so pss4_history sees the table's entries in file
  // order.
  home.write("events.jsonl", file);
  EXPECT_EQ(get_session_stats(config::app_data_dir()),
            (SessionStats{static_cast<std::uint32_t>(completed + 1), static_cast<std::uint32_t>(total + 1)}));
  // The record after the broken lines comes last, matching file order.
  history.push_back(analytics::Pss4Entry{"2026-12-14", 1});
  EXPECT_EQ(analytics::pss4_history(config::app_data_dir(), clock), history);

  // A last line without its line feed still counts.
  home.write("sessions.jsonl", "{\"completed\":true}\n{\"completed\":true}");
  // Both lines count, as two completed out of two.
  EXPECT_EQ(get_session_stats(config::app_data_dir()), (SessionStats{2, 2}));
}

// What the JSON reader itself makes of one line under the counting rules.
SessionStats by_the_json_reader(std::string_view line) {
  // Invalid UTF-8 is no record at all, as the counters treat it.
  if (!util::utf8::valid(line)) return {};
  // Trimmed as the counters trim, then parsed in full.
  auto v = parse_json(util::utf8::trim_unicode_space(line));
  if (!v || !v->is_object()) return {};
  auto c = v->find("completed");
  // Any object is a record; it is completed only when the top-level completed key holds the
  // boolean true.
  return {c != v->end() && c->is_boolean() && c->get<bool>() ? 1u : 0u, 1u};
}

// The counts read each line without building it; on every corner of the
// grammar they agree with the program's JSON reader.
TEST(LogReaders, CountsAgreeWithTheJsonReader) {
  using namespace std::string_literals;
  // Each group walks one part of the grammar that the counters must get right without building
  // values: numbers, escapes and raw bytes in strings, keys, white space, literals, structure and
  // nesting depth.
  std::vector<std::string> lines = {
      // numbers
      R"({"completed":true,"n":1e400})", R"({"completed":true,"n":-1e400})", R"({"completed":true,"n":1e-400})",
      R"({"completed":true,"n":1.7976931348623157e308})", R"({"completed":true,"n":1.7976931348623159e308})",
      R"({"completed":true,"n":)" + std::string(308, '9') + "}",
      R"({"completed":true,"n":1)" + std::string(308, '0') + "}",
      R"({"completed":true,"n":2)" + std::string(308, '0') + "}",
      R"({"completed":true,"n":-2)" + std::string(308, '0') + ".5}",
      R"({"completed":true,"n":1234567890123456789012345})", R"({"completed":true,"n":01})",
      R"({"completed":true,"n":-})", R"({"completed":true,"n":1.})", R"({"completed":true,"n":.5})",
      R"({"completed":true,"n":+1})", R"({"completed":true,"n":1e})", R"({"completed":true,"n":1e+})",
      R"({"completed":true,"n":-0})", R"({"completed":true,"n":0e0})", R"({"completed":true,"n":1E+2})",
      R"({"completed":true,"n":-01.5})", R"({"completed":true,"n":0x10})", R"({"completed":true,"n":1.5e-3})",
      // strings and escapes
      R"({"completed":true,"s":"\u00e9\/\b\f\n\r\t\"\\"})", R"({"completed":true,"s":"\uD83D\uDE00"})",
      R"({"completed":true,"s":"\uD83D"})", R"({"completed":true,"s":"\uDE00"})",
      R"({"completed":true,"s":"\uD83Dx"})", R"({"completed":true,"s":"\uD83D\u0041"})",
      R"({"completed":true,"s":"\uZZZZ"})", R"({"completed":true,"s":"\u12"})", R"({"completed":true,"s":"\x"})",
      "{\"completed\":true,\"s\":\"a\tb\"}", "{\"completed\":true,\"s\":\"a\x7F" "b\"}",
      "{\"completed\":true,\"s\":\"caf\xC3\xA9\"}", "{\"completed\":true,\"s\":\"\xC3\x28\"}",
      "{\"completed\":true,\"s\":\"\xC0\xAF\"}", "{\"completed\":true,\"s\":\"\xED\xA0\x80\"}",
      "{\"completed\":true,\"s\":\"\xF0\x9F\x98\x80\"}", "{\"completed\":true,\"s\":\"\xF4\x90\x80\x80\"}",
      "{\"completed\":true,\"s\":\"\xE2\x82\"}", "{\"completed\":true,\"s\":\"\xE2\x82",
      "{\"completed\":true,\"\xC3\xA9\":1}", "{\"completed\":true}\xC3\xA9",
      "{\"completed\":true,\"s\":\"abcdefg\\\"hijklmnop\"}", "{\"completed\":true,\"s\":\"abcdefgh\\\\\"}",
      "{\"completed\":true,\"s\":\"abcdefg\\\"}", "{\"completed\":true,\"s\":\"abcdefghijklmnop",
      "{\"completed\":true,\"s\":\"abc\0def\"}"s, "{\"completed\":true}\0"s, "\xEF\xBB\xBF{\"completed\":true}",
      // keys
      R"({"complet\u0065d":true})", R"({"completed\u0000":true})", R"({"x":1,"completed":true,"completed":null})",
      R"({"Completed":true})", R"({"completed ":true})", R"({"":true,"completed":true})",
      // white space, inside and around
      "{ \"completed\" : true }", "{\r\"completed\"\t:\rtrue\r}", "\xC2\xA0{\"completed\":true}\xE2\x80\x83",
      "\x0B{\"completed\":true}", "{\"completed\":\xC2\xA0true}", "{\"completed\":true\x0B}",
      // literals
      R"({"completed":tru})", R"({"completed":truee})", R"({"completed":True})", R"({"completed":nul})",
      R"({"a":null,"b":false,"completed":true})", R"({"completed":true,"a":fals})",
      // structure
      R"({"completed":true,})", R"({,"completed":true})", R"({"completed" true})", R"({"completed":true])",
      R"({"a":[1,],"completed":true})", R"({"a":[,1],"completed":true})", R"({"a":{"b"},"completed":true})",
      R"({"a":,"completed":true})", R"({"completed":true}})", R"({"completed":true}{"b":2})",
      R"({"a":[}],"completed":true})", R"({"completed":true "b":2})", R"({"a":[[],{},[{}]],"completed":true})",
      R"({"completed":{}})", R"({"completed":[]})", R"({"completed":true,"x":{"completed":false}})",
      R"({"x":[true],"completed":true})", R"("completed")", R"(true)", R"([{"completed":true}])", "{", "}",
      // nesting: the top object and 63 arrays is the deepest the reader takes
      R"({"completed":true,"a":)" + std::string(63, '[') + std::string(63, ']') + "}",
      R"({"completed":true,"a":)" + std::string(64, '[') + std::string(64, ']') + "}",
      R"({"completed":true,"a":)" + std::string(62, '[') + R"({"b":1})" + std::string(62, ']') + "}",
      R"({"completed":true,"a":)" + std::string(63, '[') + R"({})" + std::string(63, ']') + "}",
  };
  // Lines in the practice log's own layout, and near misses of it.
  std::string real = session_line(sample());
  // The line feed is dropped so edits can reach the closing brace; the loop below adds one back.
  real.pop_back();
  // Each pair replaces the first occurrence of from with to in the real line; the empty pair
  // leaves the line unchanged.
  const std::pair<const char*, const char*> changes[] = {
      {"", ""},
      {R"("completed":true)", R"("completed":false)"},
      {R"("completed":true)", R"("completed":"true")"},
      {R"("completed":true)", R"("completed":null)"},
      {R"("completed":true)", R"("completed":tru)"},
      {R"("completed":true)", R"("completed":[true])"},
      {R"("completed":true)", R"("completed":{})"},
      {R"("completed":true)", R"("completed":true,"completed":false)"},
      {R"("actual_duration_sec":60)", R"("actual_duration_sec":1e400)"},
      {R"("actual_duration_sec":60)", R"("actual_duration_sec":-1)"},
      {R"("actual_duration_sec":60)", R"("actual_duration_sec":01)"},
      {R"("actual_duration_sec":60)", R"("actual_duration_sec":6.0)"},
      {R"("actual_duration_sec":60)", R"("actual_duration_sec":"60")"},
      {R"("actual_duration_sec":60)", R"("actual_duration_sec":)"},
      {R"("session_id":"s-1")", R"("session_id":"s-\u00e9")"},
      {R"("session_id":"s-1")", R"("session_id":"s-\uD800")"},
      {R"("session_id":"s-1")", "\"session_id\":\"s-\t\""},
      {R"("session_id":"s-1")", "\"session_id\":\"s-\xC3\""},
      {R"("session_id":"s-1")", R"("session_id":"s-1)"},
      {R"({"actual)", R"({ "actual)"},
      {R"({"actual)", R"({"actua)"},
      {R"("technique_name")", R"("technique_nam")"},
      {R"(,"started_at")", R"(,"started_at":"x","started_at")"},
      {R"(,"technique_name":"Box \"4\" breath")", ""},
      {R"(breath"})", R"(breath"},)"},
      {R"(breath"})", R"(breath"}})"},
      {R"(breath"})", R"(breath"} )"},
      {R"(breath"})", R"(breath","x":1})"},
      {R"(breath"})", R"(breath")"},
  };
  for (const auto& [from, to] : changes) {
    std::string line = real;
    line.replace(line.find(from), std::strlen(from), to);
    lines.push_back(line);
  }
  // Strings of every length around the 8-byte steps, with a quote, a
  // backslash, a tab or an é at every place.
  for (int len = 1; len < 20; ++len)
    for (int at = 0; at < len; ++at)
      for (const char* odd : {"\\\"", "\\", "\t", "\xC3\xA9", "\""}) {
        // len runs from 1 to 19 and at over every position, so each odd piece lands on both sides
        // of the 8- and 16-byte marks.
        std::string text(static_cast<std::size_t>(len), 'a');
        // A lone backslash or quote leaves the string unterminated or ended early, and both
        // readers must agree on that.
        text.replace(static_cast<std::size_t>(at), 1, odd);
        lines.push_back(R"({"completed":true,"s":")" + text + "\"}");
      }
  testing::TempHome home;
  std::string file;
  SessionStats want;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // PrintToString shows control and high bytes escaped, so the failing line stays readable.
    SCOPED_TRACE(::testing::PrintToString(line));
    const std::string name = "one-" + std::to_string(i) + ".jsonl";  // new files: no rewrite to wait for
    home.write(name, line + "\n");
    // The expected counts come from parse_json, so these lines need no hand-written answers.
    const SessionStats one = by_the_json_reader(line);
    EXPECT_EQ(session_stats_of(home.app_dir() / name), one);
    file += line + "\n";
    want.total += one.total;
    want.completed += one.completed;
  }
  home.write("sessions.jsonl", file);
  // The whole file must count the sum of its lines.
  EXPECT_EQ(get_session_stats(config::app_data_dir()), want);
}

// The history picks its check-ins out of a long event log in bulk: those
// across the reader's block boundaries, one spelled with escapes, one on a
// last line without its line feed, and none from the other events.
TEST(LogReaders, CheckInsAreFoundAnywhereInALongEventLog) {
  testing::TempHome home;
  FakeClock clock(utc_time(2026, 12, 16, 12, 0, 0));
  // A non-check-in event in the log's own layout, repeated to fill the file.
  const std::string other = analytics::event_line(
      "reminder_fired", Json{{"interval_min", 90}, {"label", "calm"}, {"score", 100}, {"snoozed", false}},
      utc_time(2026, 12, 14, 8, 30, 0));
  auto checkin = [&](int score) {
    return analytics::event_line("pss4", Json{{"answers", {1, 2, 3, 4}}, {"score", score}},
                                 utc_time(2026, 12, 14, 8, 30, 0));
  };
  std::string file;
  std::vector<analytics::Pss4Entry> want;
  int score = 0;
  // The log grows to about 700 KiB. A check-in goes in every 997 events and just after each
  // multiple of 256 KiB, so some lie across block edges.
  for (int i = 0; file.size() < 700 * 1024; ++i) {
    file += other;
    if (i % 997 == 0 || (file.size() % (256 * 1024)) < other.size()) {
      // Scores cycle through 0 to 16, so the entries are not all alike.
      file += checkin(score % 17);
      want.push_back({"2026-12-14", static_cast<std::uint8_t>(score % 17)});
      ++score;
    }
  }
  file += R"({"meta":{"score":3},"ts":"2026-12-14T08:30:00+00:00","type":"p\u0073s4"})" "\n";
  want.push_back({"2026-12-14", 3});
  // This one ends with a carriage return before its line feed.
  file += R"({"meta":{"score":4},"ts":"2026-12-14T08:30:00+00:00","type":"\u0070ss4"})" "\r\n";
  want.push_back({"2026-12-14", 4});
  // A bare pss4 line between two events is not JSON and must add nothing.
  file += other + "pss4\n" + other;
  std::string last = checkin(5);
  // The line feed is removed so this check-in is the file's last, unterminated line.
  last.pop_back();
  file += last;
  want.push_back({"2026-12-14", 5});
  home.write("events.jsonl", file);
  // Confirms the loop placed check-ins of its own beyond the three fixed ones.
  EXPECT_GT(want.size(), 8u);
  EXPECT_EQ(analytics::pss4_history(config::app_data_dir(), clock), want);
}

TEST(LogReaders, LongLinesCrossTheReadBuffer) {
  testing::TempHome home;
  // Each line is over 20000 bytes. The empty line between two of them counts as nothing.
  std::string pad(20000, 'x');
  std::string line = R"({"completed":true,"pad":")" + pad + "\"}\n";
  home.write("sessions.jsonl", line + line + "\n" + line);
  EXPECT_EQ(get_session_stats(config::app_data_dir()), (SessionStats{3, 3}));
}

}  // namespace
}  // namespace velmoa::sessions
