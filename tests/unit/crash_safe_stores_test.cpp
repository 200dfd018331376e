// What a crash leaves behind is mended at the next start, and the stores stay
// the user's: a private data folder, a settings file that keeps its mode and
// its symbolic link.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "analytics/events.h"
#include "config/config.h"
#include "main/startup.h"
#include "sessions/sessions.h"
#include "support/fake_clock.h"
#include "support/headless_app.h"
#include "support/temp_home.h"
#include "support/test_backend.h"
#include "support/updater_fixture.h"
#include "updater/package.h"
#include "util/files.h"

namespace velmoa {
namespace {

namespace fs = std::filesystem;

// The practice and event logs over the data folder as it is now, stamped
// with the clock (null: the system's).
struct Logs {
  explicit Logs(std::shared_ptr<platform::Clock> clock = nullptr)
      : settings(config::Settings::resolve()), practices(settings.dir(), nullptr), events(settings, clock, nullptr) {}
  config::Settings settings;
  sessions::PracticeLog practices;
  analytics::EventLog events;
};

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

// A kill in the middle of an append leaves part of a line. The next append
// ends it with a line feed, so it stays one unreadable line of its own and the
// records reported saved after it are read, even when the cut fell inside a
// character; nothing that was in the file is taken away.
TEST(TornLogTail, IsEndedBeforeTheNextAppendAndLaterRecordsAreRead) {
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
      {"a whole record without its line feed", false, saved.substr(0, saved.size() - 1),
       pss4.substr(0, pss4.size() - 1)},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    const bool whole = c.whole;
    const bool complete = c.session_tail.back() == '}';
    home.write("sessions.jsonl", (whole ? "" : saved) + c.session_tail);
    home.write("events.jsonl", (whole ? "" : pss4) + c.event_tail);
    const Logs logs;
    ASSERT_TRUE(logs.practices.record_session(practice("Box")).ok());
    ASSERT_TRUE(logs.practices.record_session(practice("Box")).ok());
    ASSERT_TRUE(logs.events.submit_pss4({0, 4, 4, 0}).ok());

    const std::uint32_t before = (whole ? 0 : 1) + (complete ? 1 : 0);
    EXPECT_EQ(sessions::get_session_stats(config::app_data_dir()), (sessions::SessionStats{before + 2, before + 2}));
    EXPECT_EQ(analytics::pss4_history(config::app_data_dir(), clock).size(), before + 1);
    EXPECT_EQ(*home.read("sessions.jsonl"), (whole ? "" : saved) + c.session_tail + "\n" + saved + saved);
    EXPECT_TRUE(home.read("events.jsonl")->starts_with((whole ? "" : pss4) + c.event_tail + "\n"));
  }
}

// A folder of its own holding a tmpfs of `bytes`, unmounted at the end.
class TinyFileSystem {
 public:
  explicit TinyFileSystem(std::size_t bytes) {
    std::string tmpl = (fs::temp_directory_path() / "velmoa-tiny-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      error_ = std::strerror(errno);
      return;
    }
    dir_ = tmpl;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~TinyFileSystem() {
    if (mounted_ && ::umount2(dir_.c_str(), 0) != 0) ::umount2(dir_.c_str(), MNT_DETACH);
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  TinyFileSystem(const TinyFileSystem&) = delete;
  TinyFileSystem& operator=(const TinyFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const fs::path& dir() const { return dir_; }

  // Writes to a file of its own until the file system is full.
  void fill() const {
    int fd = ::open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
  }
  void make_room() const { fs::remove(dir_ / "filler"); }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string error_;
};

std::uintmax_t size_of(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// The padding that puts the first byte of `line`'s "é" at the last byte of
// a page, once a line with `pad` characters (`padded_size` bytes with none)
// has been appended to a file of `size` bytes.
std::size_t padding_for_cut(std::uintmax_t size, std::size_t padded_size, const std::string& line) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t to_first_byte = line.find("\xC3\xA9") + 1;
  return (page - (size + padded_size + to_first_byte) % page) % page;
}

// The data folder on a nearly full disk: a practice and an event that do not
// fit are cut inside a character and answer their error; once there is room
// again, every record the program reported saved is read back, before and
// after, and the file holds exactly those records.
TEST(FullDisk, AFailedAppendLeavesTheLogAsItWasAndLaterRecordsAreRead) {
  TinyFileSystem tiny(64 * 1024);
  if (!tiny.mounted())
    GTEST_SKIP() << "cannot mount a 64 KiB tmpfs here (" << tiny.error() << "); it needs root or CAP_SYS_ADMIN";
  testing::TempHome home;
  setenv("XDG_DATA_HOME", tiny.dir().c_str(), 1);
  auto clock = std::make_shared<testing::FakeClock>(testing::utc_time(2026, 12, 14, 8, 30, 0));
  const Logs logs(clock);
  const fs::path dir = *config::app_data_dir();
  const fs::path sessions_file = dir / sessions::kSessionsFile, events_file = dir / analytics::kEventsFile;

  std::string sessions_saved, events_saved;
  int practices = 0;
  std::vector<analytics::Pss4Entry> checkins;
  auto record = [&](const sessions::SessionRecord& r) {
    ASSERT_TRUE(logs.practices.record_session(r).ok());
    sessions_saved += sessions::session_line(r);
    ++practices;
  };
  auto log = [&](const Json& meta) {
    ASSERT_TRUE(logs.events.log_event("note", meta).ok());
    events_saved += analytics::event_line("note", meta, clock->utc());
  };
  auto check_in = [&] {
    auto score = logs.events.submit_pss4({1, 2, 3, 4});
    ASSERT_TRUE(score.ok());
    events_saved += analytics::event_line("pss4", Json{{"answers", {1, 2, 3, 4}}, {"score", *score}}, clock->utc());
    checkins.push_back({"2026-12-14", *score});
  };

  record(practice("Box"));
  check_in();
  // Pad each log so that the record that will not fit is cut inside its é.
  const sessions::SessionRecord cafe = practice("Caf\xC3\xA9 au lait");
  const Json note = {{"text", "caf\xC3\xA9 au lait"}};
  sessions::SessionRecord pad = practice("pad");
  pad.session_id = "";
  pad.session_id.assign(
      padding_for_cut(size_of(sessions_file), sessions::session_line(pad).size(), sessions::session_line(cafe)),
      'p');
  record(pad);
  const std::size_t note_pad = padding_for_cut(
      size_of(events_file), analytics::event_line("note", Json{{"pad", ""}}, clock->utc()).size(),
      analytics::event_line("note", note, clock->utc()));
  log(Json{{"pad", std::string(note_pad, 'p')}});
  ASSERT_EQ(testing::read_file(sessions_file), sessions_saved) << "the test's own set-up";

  tiny.fill();
  for (int i = 0; i < 2; ++i) {
    Status st = logs.practices.record_session(cafe);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "No space left on device (os error 28)");
    st = logs.events.log_event("note", note);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "No space left on device (os error 28)");
    EXPECT_FALSE(logs.events.submit_pss4({1, 2, 3, 4}).ok());
  }
  EXPECT_EQ(testing::read_file(sessions_file), sessions_saved);
  EXPECT_EQ(testing::read_file(events_file), events_saved);

  tiny.make_room();
  record(cafe);
  record(practice("Box"));
  log(note);
  check_in();
  check_in();

  // What a fresh start reads: every record reported saved, and only those.
  EXPECT_EQ(sessions::get_session_stats(config::app_data_dir()),
            (sessions::SessionStats{static_cast<std::uint32_t>(practices), static_cast<std::uint32_t>(practices)}));
  EXPECT_EQ(analytics::pss4_history(config::app_data_dir(), *clock), checkins);
  EXPECT_EQ(testing::read_file(sessions_file), sessions_saved);
  EXPECT_EQ(testing::read_file(events_file), events_saved);
}

// Eight processes append to a log whose last line was torn, all at once:
// every record lands on a line of its own, none is lost, and the torn line
// is still there as the one unreadable line.
TEST(LogAppends, FromManyProcessesAtOnceAreAllKept) {
  constexpr int kProcesses = 8, kLines = 100;
  testing::TempHome home;
  const fs::path dir = *config::app_data_dir();
  const fs::path file = dir / sessions::kSessionsFile;
  const std::string torn = sessions::session_line(practice("torn")).substr(0, 40);
  home.write(sessions::kSessionsFile, sessions::session_line(practice("before")) + torn);

  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
      }
      int failed = 0;
      for (int i = 0; i < kLines; ++i) {
        sessions::SessionRecord r = practice("p");
        r.session_id = std::to_string(p) + "-" + std::to_string(i);
        if (!util::files::append_line(file, sessions::session_line(r)).ok()) ++failed;
      }
      ::_exit(failed ? 1 : 0);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // all start together
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::string text = testing::read_file(file);
  ASSERT_TRUE(text.ends_with('\n'));
  std::vector<std::string> lines;
  for (std::size_t at = 0, lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1)
    lines.push_back(text.substr(at, lf - at));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0] + "\n", sessions::session_line(practice("before")));
  EXPECT_EQ(lines[1], torn);
  std::set<std::string> ids;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    auto v = parse_json(lines[i]);
    ASSERT_TRUE(v && v->is_object()) << "glued or cut: " << lines[i];
    EXPECT_TRUE(ids.insert(v->at("session_id").get<std::string>()).second) << lines[i];
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kProcesses * kLines));
  EXPECT_EQ(lines.size(), 2u + kProcesses * kLines);
  EXPECT_EQ(sessions::get_session_stats(config::app_data_dir()), (sessions::SessionStats{801, 801}));
}

TEST(CrashLeftovers, TemporariesOfSavesAndUpdateStagingFoldersGoAtTheNextStart) {
  testing::TempHome home;
  const fs::path dir = *config::app_data_dir();
  for (const char* name : {"velmoa_config.json.0123456789abcdef.tmp", "companion_queue.json.fedcba9876543210.tmp",
                           "notes.tmp", "velmoa_config.json.0123.tmp", "velmoa_config.json.0123456789ABCDEF.tmp",
                           "velmoa_config.json"})
    home.write(name, "x");
  fs::create_directory(dir / "kept.0123456789abcdef.tmp");
  main::startup::remove_crash_leftovers(dir);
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
  ASSERT_TRUE(config::Settings::resolve().save(config::VelmoaConfig{}).ok());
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
    ASSERT_TRUE(config::Settings::resolve().save(config::VelmoaConfig{}).ok());
    const fs::path file = home.app_dir() / config::kConfigFile;
    fs::permissions(file, fs::perms(0600));
    ASSERT_TRUE(config::Settings::resolve().save(changed).ok());
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_TRUE(config::Settings::resolve().load().onboarded);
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
    ASSERT_TRUE(config::Settings::resolve().save(changed).ok());
    EXPECT_TRUE(fs::is_symlink(dir / config::kConfigFile));
    EXPECT_EQ(testing::read_file(dotfiles / "velmoa.json"), config::serialize(changed));
    EXPECT_EQ(mode_of(dotfiles / "velmoa.json"), 0640u);
    EXPECT_EQ(names_in(dotfiles), std::set<std::string>{"velmoa.json"});
    EXPECT_EQ(names_in(dir), std::set<std::string>{config::kConfigFile});
    EXPECT_TRUE(config::Settings::resolve().load().onboarded);
  }
}

}  // namespace
}  // namespace velmoa
