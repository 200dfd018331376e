// Every reader of JSON text takes exactly one value with only white space
// around it. A NUL byte anywhere (the JSON library alone would stop reading
// there), a byte-order mark (which it alone would skip), trailing text and
// nesting deeper than the bound make the text unreadable; what follows is each
// reader's own business: defaults, a skipped line, a refused message.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "analytics/events.h"
#include "companion_sync/history.h"
#include "companion_sync/paired_devices.h"
#include "companion_sync/protocol.h"
#include "companion_sync/queue.h"
#include "config/config.h"
#include "sessions/sessions.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "updater/manifest.h"
#include "util/json.h"
#include "util/utf8.h"

namespace velmoa {
namespace {

using namespace std::string_literals;

std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// An undeclared key holding `value`, added at the end of a JSON object.
std::string with_extra_key(const std::string& object, const std::string& value) {
  return object.substr(0, object.rfind('}')) + ",\"zz\":" + value + "}";
}

struct Variant {
  const char* what;
  std::function<std::string(const std::string&)> make;
  bool readable;
};

// The same document as it was written, and as a crash, a faulty phone or an
// editor may leave it. The top-level object is the first level of nesting.
const Variant kVariants[] = {
    {"as written", [](const std::string& s) { return s; }, true},
    {"white space around it", [](const std::string& s) { return " \t" + s + "\r\n "; }, true},
    {"NUL and text after it", [](const std::string& s) { return s + "\0junk"s; }, false},
    {"NUL padding of a crash", [](const std::string& s) { return s + std::string(64, '\0'); }, false},
    {"NUL inside", [](const std::string& s) { return s.substr(0, 1) + '\0' + s.substr(1); }, false},
    {"byte-order mark", [](const std::string& s) { return "\xEF\xBB\xBF" + s; }, false},
    {"trailing text", [](const std::string& s) { return s + " {}"; }, false},
    {"64 levels", [](const std::string& s) { return with_extra_key(s, nested_arrays(63)); }, true},
    {"65 levels", [](const std::string& s) { return with_extra_key(s, nested_arrays(64)); }, false},
};

TEST(StrictJsonReaders, Settings) {
  const std::string doc = R"({"onboarded": true, "last_opened_date": "2026-12-14"})";
  for (const auto& v : kVariants) {
    config::VelmoaConfig got = config::parse(v.make(doc));
    EXPECT_EQ(got.onboarded, v.readable) << v.what;
    EXPECT_EQ(got.last_opened_date.has_value(), v.readable) << v.what;
  }
  // Through the file as well: a settings file padded with NULs reads as the defaults.
  testing::TempHome home;
  home.write(config::kConfigFile, doc + std::string(512, '\0'));
  EXPECT_EQ(config::Settings::resolve().load(), config::VelmoaConfig{});
}

TEST(StrictJsonReaders, PracticeAndEventLogLines) {
  const std::string session = R"({"completed":true,"session_id":"s"})";
  const std::string pss4 = R"({"meta":{"answers":[1,2,3,4],"score":7},"ts":"2026-12-14T08:30:00+00:00","type":"pss4"})";
  testing::FakeClock clock(testing::utc_time(2026, 12, 16, 12, 0, 0));
  testing::TempHome home;
  for (const auto& v : kVariants) {
    // A line that cannot be read is no record: it counts as no practice at all.
    home.write("sessions.jsonl", v.make(session) + "\n");
    EXPECT_EQ(sessions::get_session_stats(config::app_data_dir()), (sessions::SessionStats{v.readable ? 1u : 0u, v.readable ? 1u : 0u}))
        << v.what;
    home.write("events.jsonl", v.make(pss4) + "\n");
    EXPECT_EQ(analytics::pss4_history(config::app_data_dir(), clock).size(), v.readable ? 1u : 0u) << v.what;
  }
}

TEST(StrictJsonReaders, CompanionStores) {
  struct Store {
    const char* name;
    std::string doc;
    std::function<bool(const std::string&)> readable;
  } stores[] = {
      {"devices", R"({"version":1,"devices":[{"client_id":"a","client_name":"n","paired_at":"t"}]})",
       [](const std::string& t) { return companion_sync::paired_devices::parse(t).has_value(); }},
      {"queue", R"({"version":2,"entries":[{"session_id":"s","phase":"pre","technique_name":"t","queued_at":"q","sent_to":[]}]})",
       [](const std::string& t) { return companion_sync::queue::parse(t).has_value(); }},
      {"history", R"({"version":2,"readings":[{"session_id":"s","first_seen_at":"t"}]})",
       [](const std::string& t) { return companion_sync::history::parse(t).has_value(); }},
  };
  for (const auto& s : stores)
    for (const auto& v : kVariants) EXPECT_EQ(s.readable(v.make(s.doc)), v.readable) << s.name << ": " << v.what;

  // A store padded with NULs after a crash reads as the empty default.
  testing::TempHome home;
  home.write(companion_sync::paired_devices::kFileName, stores[0].doc + std::string(4096, '\0'));
  EXPECT_TRUE(companion_sync::paired_devices::File(home.app_dir()).load().devices.empty());
}

TEST(StrictJsonReaders, PhoneLines) {
  const std::string lines[] = {
      R"({"type":"identify","protocol":2,"client_id":"a","client_name":"b"})",
      R"({"type":"hrv_result","session_id":"s","phase":"pre","sample_count":60,"status":"ok"})",
  };
  for (const auto& line : lines)
    for (const auto& v : kVariants) {
      std::string got = v.make(line);
      auto m = companion_sync::protocol::decode(util::utf8::trim_unicode_space(got));
      EXPECT_EQ(m.ok(), v.readable) << line << ": " << v.what;
      if (!m.ok()) EXPECT_FALSE(m.error().empty()) << v.what;
    }
}

TEST(StrictJsonReaders, UpdateManifest) {
  const std::string doc = R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://example.org/p.tar.gz"}}})";
  for (const auto& v : kVariants) {
    auto m = updater::parse_manifest(v.make(doc));
    EXPECT_EQ(m.ok(), v.readable) << v.what;
    if (!m.ok()) EXPECT_EQ(m.error().rfind("invalid manifest: ", 0), 0u) << m.error();
  }
}

// A phone that has not authenticated sends 64 KiB of brackets: refused before
// anything walks the value, on a stack no bigger than a worker thread's.
TEST(StrictJsonReaders, DeepNestingIsRefusedOnASmallStack) {
  struct Job {
    std::string line;
    std::string error;
  } jobs[] = {
      {nested_arrays(32 * 1024), {}},
      {std::string(64 * 1024, '['), {}},
  };
  for (auto& job : jobs) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 4 * 1024 * 1024);
    pthread_t t;
    auto run = [](void* p) -> void* {
      auto* j = static_cast<Job*>(p);
      auto m = companion_sync::protocol::decode(j->line);
      j->error = m.ok() ? "decoded" : m.error();
      return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &attr, run, &job), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_NE(job.error.find("nesting deeper than 64 levels"), std::string::npos) << job.error;
  }
  EXPECT_FALSE(parse_json(nested_arrays(65)).ok());
  EXPECT_TRUE(parse_json(nested_arrays(64)).ok());
}

}  // namespace
}  // namespace velmoa
