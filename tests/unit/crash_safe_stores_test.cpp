// What a crash leaves behind is mended at the next start, and the stores stay
// the user's: a private data folder, a settings file that keeps its mode and
// its symbolic link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "analytics/events.h"
#include "config/config.h"
#include "host/headless_backend.h"
#include "main/startup.h"
#include "support/fake_clock.h"
#include "support/headless_app.h"
#include "sessions/sessions.h"
#include "support/temp_home.h"
#include "support/updater_fixture.h"
#include "updater/package.h"
#include "util/files.h"

namespace velmoa {
namespace {

namespace fs = std::filesystem;

host::App headless_app() {
  host::Builder b;
  return testing::headless_app(b);
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

sessions::SessionRecord practice(const std::string& name) {
  sessions::SessionRecord r;
  r.session_id = "s-" + name;
  r.started_at = "2026-12-14T08:30:00.000Z";
  r.technique_name = name;
  r.technique_kind = "breathing";
  r.intended_duration_sec = 60;
  r.actual_duration_sec = 60;
  r.completed = true;
  return r;
}

// A kill in the middle of an append leaves part of a line. The next process
// cuts it off before its first append, so the records it reports saved are
// read, even when the cut fell inside a character.
TEST(TornLogTail, IsCutBeforeTheFirstAppendAndLaterRecordsAreRead) {
  testing::FakeClock clock(testing::utc_time(2026, 12, 16, 12, 0, 0));
  const std::string saved = sessions::session_line(practice("Box"));
  const std::string cafe = sessions::session_line(practice("Caf\xC3\xA9"));
  const std::string pss4 = analytics::event_line("pss4", Json{{"answers", {1, 2, 3, 4}}, {"score", 7}},
                                                 testing::utc_time(2026, 12, 14, 8, 30, 0));
  const std::string pss4_cafe = analytics::event_line("pss4", Json{{"note", "caf\xC3\xA9"}, {"score", 3}},
                                                      testing::utc_time(2026, 12, 14, 9, 0, 0));
  struct Cut {
    const char* what;
    bool whole;  // the torn line is all the file holds
    std::string session_tail, event_tail;
  } cuts[] = {
      {"between characters", false, saved.substr(0, saved.size() / 2), pss4.substr(0, pss4.size() / 2)},
      {"inside \xC3\xA9", false, cafe.substr(0, cafe.find("\xC3\xA9") + 1),
       pss4_cafe.substr(0, pss4_cafe.find("\xC3\xA9") + 1)},
      {"only a torn line", true, "{\"compl", "{\"me"},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    const bool whole = c.whole;
    home.write("sessions.jsonl", (whole ? "" : saved) + c.session_tail);
    home.write("events.jsonl", (whole ? "" : pss4) + c.event_tail);
    host::App app = headless_app();
    ASSERT_TRUE(sessions::record_session(app, practice("Box")).ok());
    ASSERT_TRUE(sessions::record_session(app, practice("Box")).ok());
    ASSERT_TRUE(analytics::submit_pss4(app, {0, 4, 4, 0}).ok());

    const std::uint32_t before = whole ? 0 : 1;
    EXPECT_EQ(sessions::get_session_stats(), (sessions::SessionStats{before + 2, before + 2}));
    EXPECT_EQ(analytics::pss4_history(clock).size(), before + 1);
    EXPECT_EQ(*home.read("sessions.jsonl"), (whole ? "" : saved) + saved + saved);
  }
}

TEST(CrashLeftovers, TemporariesOfSavesAndUpdateStagingFoldersGoAtTheNextStart) {
  testing::TempHome home;
  const fs::path dir = *config::app_data_dir();
  for (const char* name : {"velmoa_config.json.0123456789abcdef.tmp", "companion_queue.json.fedcba9876543210.tmp",
                           "notes.tmp", "velmoa_config.json.0123.tmp", "velmoa_config.json.0123456789ABCDEF.tmp",
                           "velmoa_config.json"})
    home.write(name, "x");
  fs::create_directory(dir / "kept.0123456789abcdef.tmp");
  main::startup::remove_crash_leftovers();
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"notes.tmp", "velmoa_config.json.0123.tmp",
                                                  "velmoa_config.json.0123456789ABCDEF.tmp", "velmoa_config.json",
                                                  "kept.0123456789abcdef.tmp"}));

  testing::TempDir apps;
  testing::make_installation(apps.path() / "velmoa", "0.4.0");
  auto installed = testing::snapshot(apps.path() / "velmoa");
  testing::make_installation(apps.path() / ".velmoa-update-a1B2c3" / "unpacked" / "velmoa-0.5.0", "0.5.0");
  testing::write_file(apps.path() / ".velmoa-update-Zz9x8Y" / "package.tar.gz", std::string(4096, 'p'));
  testing::write_file(apps.path() / ".velmoa-update-file", "not a folder");
  testing::write_file(apps.path() / "other" / "a.txt", "kept");
  updater::remove_stale_staging(apps.path() / "velmoa");
  EXPECT_EQ(names_in(apps.path()), (std::set<std::string>{"velmoa", ".velmoa-update-file", "other"}));
  EXPECT_EQ(testing::snapshot(apps.path() / "velmoa"), installed);
}

TEST(AppDataFolder, IsCreatedPrivateOnAFreshProfile) {
  mode_t old = ::umask(022);
  testing::TempHome home;
  auto dir = config::app_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(mode_of(*dir), 0700u);
  EXPECT_EQ(mode_of(dir->parent_path()), 0700u);  // the data home it had to create too
  // The files in it keep the modes they always had.
  ASSERT_TRUE(config::save(config::VelmoaConfig{}).ok());
  EXPECT_EQ(mode_of(*dir / config::kConfigFile), 0644u);
  // A folder the user already has keeps its mode.
  fs::permissions(*dir, fs::perms(0750));
  EXPECT_TRUE(config::app_data_dir());
  EXPECT_EQ(mode_of(*dir), 0750u);
  ::umask(old);
}

TEST(SettingsSave, KeepsTheFileModeAndWritesThroughASymbolicLink) {
  config::VelmoaConfig changed;
  changed.onboarded = true;
  {
    testing::TempHome home;
    ASSERT_TRUE(config::save(config::VelmoaConfig{}).ok());
    const fs::path file = home.app_dir() / config::kConfigFile;
    fs::permissions(file, fs::perms(0600));
    ASSERT_TRUE(config::save(changed).ok());
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_TRUE(config::load().onboarded);
  }
  struct Link {
    const char* what;
    bool relative;
  } links[] = {{"absolute link", false}, {"relative link", true}};
  for (const auto& l : links) {
    SCOPED_TRACE(l.what);
    testing::TempHome home;
    const fs::path dotfiles = home.root() / "dotfiles";
    testing::write_file(dotfiles / "velmoa.json", config::serialize(config::VelmoaConfig{}));
    fs::permissions(dotfiles / "velmoa.json", fs::perms(0640));
    const fs::path dir = *config::app_data_dir();
    fs::create_symlink(l.relative ? fs::path("../../../dotfiles/velmoa.json") : dotfiles / "velmoa.json",
                       dir / config::kConfigFile);
    ASSERT_TRUE(config::save(changed).ok());
    EXPECT_TRUE(fs::is_symlink(dir / config::kConfigFile));
    EXPECT_EQ(testing::read_file(dotfiles / "velmoa.json"), config::serialize(changed));
    EXPECT_EQ(mode_of(dotfiles / "velmoa.json"), 0640u);
    EXPECT_EQ(names_in(dotfiles), std::set<std::string>{"velmoa.json"});
    EXPECT_EQ(names_in(dir), std::set<std::string>{config::kConfigFile});
    EXPECT_TRUE(config::load().onboarded);
  }
}

}  // namespace
}  // namespace velmoa
