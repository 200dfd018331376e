/*
 * Tests for the settings store. save writes a fixed JSON layout and load reads it back. parse
 * turns any damaged document into the defaults. modify keeps concurrent changes from overwriting
 * each other. claim_first_open_today remembers the last day it was called for. Failures are
 * reported when the data folder or file cannot be written. Each test runs inside a TempHome, so
 * Settings::resolve() finds a fresh data folder. Most calls resolve again instead of keeping one
 * Settings, which shows that state survives through the file itself.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <vector>

#include "onboarding/onboarding.h"
#include "support/temp_home.h"

namespace velmoa {
namespace {

using config::VelmoaConfig;

// The expected text pins several rules. Keys keep a fixed order. Unset optional fields are written
// as null. The indent is two spaces and there is no final line feed. The quote and line feed
// inside analytics_id are escaped, while the two raw UTF-8 bytes pass through unchanged. The last
// check confirms that load returns the same value that was saved.
TEST(Settings, WritesTheDocumentByteForByte) {
  testing::TempHome home;
  VelmoaConfig c;
  c.onboarded = true;
  c.last_opened_date = "2026-12-14";
  c.analytics_consent = false;
  c.analytics_id = "caf\xc3\xa9\"\n";
  ASSERT_TRUE(config::Settings::resolve().save(c).ok());
  EXPECT_EQ(*home.read("velmoa_config.json"),
            "{\n"
            "  \"last_pss4_date\": null,\n"
            "  \"onboarded\": true,\n"
            "  \"last_opened_date\": \"2026-12-14\",\n"
            "  \"companion_server_id\": null,\n"
            "  \"analytics_consent\": false,\n"
            "  \"analytics_id\": \"caf\xc3\xa9\\\"\\n\"\n"
            "}");
  EXPECT_EQ(config::Settings::resolve().load(), c);
}

// When defaults is true, the whole document must read as VelmoaConfig{}. One bad field discards
// every other field, not just itself. Duplicate keys, trailing text, a top level that is not an
// object, a wrong type, null for onboarded and an invalid UTF-8 byte are all refused. Trailing
// whitespace, null for analytics_consent and unknown keys, even nested ones, are accepted.
TEST(Settings, DamagedDocumentsReadAsTheDefaults) {
  struct Case {
    const char* text;
    bool defaults;
  };
  const Case cases[] = {
      {"{}", true},
      {"", true},
      {"not json", true},
      {R"({"onboarded": null})", true},
      {R"({"onboarded": "yes"})", true},
      {R"({"onboarded": true, "onboarded": true})", true},
      {R"({"onboarded": true} x)", true},
      {R"({"onboarded": true, "last_opened_date": 5})", true},
      {R"({"onboarded": true, "analytics_consent": "no"})", true},
      {R"([true])", true},
      {"{\"onboarded\": true, \"analytics_id\": \"\xff\"}", true},
      {R"({"onboarded": true} )"
       "\n",
       false},
      {R"({"onboarded": true, "analytics_consent": null})", false},
      {R"({"onboarded": true, "whatever": {"x": [1, 2]}})", false},
  };
  for (const auto& c : cases) {
    VelmoaConfig got = config::parse(c.text);
    if (c.defaults) {
      EXPECT_EQ(got, VelmoaConfig{}) << c.text;
    } else {
      EXPECT_TRUE(got.onboarded) << c.text;
      EXPECT_FALSE(got.analytics_consent.has_value()) << c.text;
    }
  }
}

// mark_onboarded loads, changes and saves. The save drops "extra" because the struct has no field
// for it, while the known last_pss4_date is written back as it was read.
TEST(Settings, UnknownKeysVanishAtTheNextSave) {
  testing::TempHome home;
  home.write("velmoa_config.json", R"({"extra": 1, "last_pss4_date": "2026-12-13"})");
  ASSERT_TRUE(onboarding::mark_onboarded(config::Settings::resolve()).ok());
  auto text = *home.read("velmoa_config.json");
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_NE(text.find("\"last_pss4_date\": \"2026-12-13\""), std::string::npos);
  EXPECT_TRUE(onboarding::is_onboarded(config::Settings::resolve()));
}

TEST(Settings, ConcurrentChangesAreNeverLost) {
  testing::TempHome home;
  std::vector<std::thread> threads;
  // Each thread owns one key and flips it many times; at the end every key holds
  // its thread's last value, which a lost update would break.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        std::string v = std::to_string(t) + ":" + std::to_string(i);
        // If modify did not hold the file for the whole load-change-save cycle, two threads could
        // both load the same state, and the later save would undo the earlier one's key. For
        // example, t = 2 and i = 49 gives v = "2:49".
        Status s = config::Settings::resolve().modify([&](VelmoaConfig& c) {
          switch (t) {
            case 0: c.last_pss4_date = v; break;
            case 1: c.last_opened_date = v; break;
            case 2: c.companion_server_id = v; break;
            case 3: c.analytics_id = v; break;
          }
        });
        ASSERT_TRUE(s.ok());
        // A reader in the middle never sees a half-written file.
        ASSERT_NE(config::Settings::resolve().load(), VelmoaConfig{});
      }
    });
  }
  for (auto& th : threads) th.join();
  VelmoaConfig c = config::Settings::resolve().load();
  // The last pass of each thread has i = 49, so its key must end as "t:49".
  EXPECT_EQ(c.last_pss4_date, "0:49");
  EXPECT_EQ(c.last_opened_date, "1:49");
  EXPECT_EQ(c.companion_server_id, "2:49");
  EXPECT_EQ(c.analytics_id, "3:49");
}

// A claim succeeds when the given day differs from the stored last_opened_date, and it stores that
// day. Repeating the same day is refused, a new day succeeds again, and a fresh resolve sees the
// new day on disk.
TEST(Settings, FirstOpenOfTheDay) {
  testing::TempHome home;
  const auto settings = config::Settings::resolve();
  EXPECT_TRUE(settings.claim_first_open_today("2026-12-14"));
  EXPECT_FALSE(settings.claim_first_open_today("2026-12-14"));
  EXPECT_TRUE(settings.claim_first_open_today("2026-12-15"));
  EXPECT_EQ(config::Settings::resolve().load().last_opened_date, "2026-12-15");
}

TEST(Settings, WithoutAWritableDirectory) {
  testing::TempHome home;
  // The data home is a file: the directory cannot be created.
  std::filesystem::create_directories(home.root() / ".local");
  std::ofstream(home.root() / ".local" / "share") << "x";
  // With no data folder, load falls back to the defaults. save and mark_onboarded both return the
  // same fixed text, and the marker reads as absent.
  EXPECT_FALSE(config::app_data_dir().has_value());
  EXPECT_EQ(config::Settings::resolve().load(), VelmoaConfig{});
  EXPECT_EQ(config::Settings::resolve().save(VelmoaConfig{}).error(), "Could not resolve config directory");
  EXPECT_EQ(onboarding::mark_onboarded(config::Settings::resolve()).error(), "Could not resolve config directory");
  EXPECT_FALSE(config::Settings::resolve().consume_show_panel_marker());
}

// When the day cannot be saved, the page still hears "first open" once per
// day of the run, not on every showing.
TEST(Settings, FirstOpenIsClaimedOncePerRunWhenTheDayCannotBeSaved) {
  struct Case {
    const char* what;
    // The lambdas below capture nothing, so they convert to this plain function pointer.
    void (*break_folder)(const testing::TempHome&);
  } cases[] = {
      {"no data folder",
       [](const testing::TempHome& home) {
         std::filesystem::create_directories(home.root() / ".local");
         std::ofstream(home.root() / ".local" / "share") << "x";
       }},
      {"a settings file that cannot be replaced",
       [](const testing::TempHome& home) {
         // A non-empty directory at the settings file's path leaves the folder usable but makes
         // replacing the file fail.
         std::filesystem::create_directories(home.app_dir() / "velmoa_config.json" / "in-the-way");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    c.break_folder(home);
    // Every claim below goes through this one settings object, because in this case the day cannot
    // be kept on disk.
    const auto settings = config::Settings::resolve();
    // This first confirms that the set-up really does make saving fail.
    ASSERT_FALSE(settings.save(VelmoaConfig{}).ok());
    EXPECT_TRUE(settings.claim_first_open_today("2026-12-14"));
    EXPECT_FALSE(settings.claim_first_open_today("2026-12-14"));
    EXPECT_FALSE(settings.claim_first_open_today("2026-12-14"));
    EXPECT_TRUE(settings.claim_first_open_today("2026-12-15"));  // the next day is claimed again
    EXPECT_FALSE(settings.claim_first_open_today("2026-12-15"));
  }
}

TEST(Settings, SaveFailureGivesTheSystemText) {
  // Root ignores permission bits, so the save would succeed and the check would mean nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root writes through permissions";
  testing::TempHome home;
  ASSERT_TRUE(config::app_data_dir());
  // Mode 0500 lets the folder be read and entered, but no file can be created in it. The mode is
  // restored before any assertion, so an early return still leaves TempHome able to delete the
  // folder.
  chmod(home.app_dir().c_str(), 0500);
  auto st = config::Settings::resolve().save(VelmoaConfig{});
  chmod(home.app_dir().c_str(), 0700);
  ASSERT_FALSE(st.ok());
  // The error carries the operating system's own message, not a fixed text.
  EXPECT_NE(st.error().find("Permission denied"), std::string::npos);
}

// consume_show_panel_marker reports true once and deletes the marker file, so the next call finds
// nothing.
TEST(Settings, MarkerIsConsumedOnce) {
  testing::TempHome home;
  home.write(".show_panel_on_next_launch", "1");
  EXPECT_TRUE(config::Settings::resolve().consume_show_panel_marker());
  EXPECT_FALSE(std::filesystem::exists(home.app_dir() / ".show_panel_on_next_launch"));
  EXPECT_FALSE(config::Settings::resolve().consume_show_panel_marker());
}

}  // namespace
}  // namespace velmoa
