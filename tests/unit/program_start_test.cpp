// What the program does before it starts anything: its command line, and its
// claim on the data folder.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "main/instance_lock.h"
#include "main/options.h"
#include "support/temp_home.h"

namespace velmoa {
namespace {

namespace fs = std::filesystem;
using main::instance_lock::FolderLock;

TEST(CommandLine, HelpAndVersionAnswerUnknownOptionsAreRefusedTheRestStarts) {
  const std::string usage = main::options::usage();
  EXPECT_EQ(usage, "Usage: velmoa [--web-acceleration=auto|off|on] [--help] [--version]\n");
  struct Case {
    std::vector<std::string_view> args;
    std::optional<int> status;
    std::string out_starts, err;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, "", ""},
      {{"--web-acceleration=off"}, std::nullopt, "", ""},
      {{"--web-acceleration=sideways"}, std::nullopt, "", ""},  // the start says so and decides itself
      {{"--help"}, 0, usage, ""},
      {{"--web-acceleration=on", "--help"}, 0, usage, ""},
      {{"--version"}, 0, "Velmoa 0.4.0\n", ""},
      {{"--help", "--version"}, 0, usage, ""},
      {{"--frobnicate"}, 2, "", "velmoa: unknown option '--frobnicate'\n" + usage},
      {{"--help", "-h"}, 2, "", "velmoa: unknown option '-h'\n" + usage},
      {{"some-file"}, 2, "", "velmoa: unknown option 'some-file'\n" + usage},
      {{"--HELP"}, 2, "", "velmoa: unknown option '--HELP'\n" + usage},
      {{"--help=yes"}, 2, "", "velmoa: unknown option '--help=yes'\n" + usage},
      {{""}, 2, "", "velmoa: unknown option ''\n" + usage},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto a : c.args) shown += std::string(a) + " ";
    SCOPED_TRACE(shown);
    auto a = main::options::answer(c.args);
    EXPECT_EQ(a.exit_status, c.status);
    EXPECT_TRUE(a.out.starts_with(c.out_starts)) << a.out;
    if (c.out_starts.empty()) {
      EXPECT_EQ(a.out, "");
    }
    EXPECT_EQ(a.err, c.err);
  }
  // What is refused is quoted at most 64 bytes long.
  const std::string longer(300, 'x');
  const std::vector<std::string_view> one = {longer};
  EXPECT_EQ(main::options::answer(one).err, "velmoa: unknown option '" + std::string(64, 'x') + "'\n" + usage);
}

// Takes the folder's lock in a child process that then waits to be killed;
// the child's PID once it holds the lock.
pid_t hold_in_child(const fs::path& dir) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    FolderLock lock = FolderLock::take(dir);
    char state = static_cast<char>(lock.state());
    (void)!::write(ready[1], &state, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char state = -1;
  bool held = ::read(ready[0], &state, 1) == 1 && state == static_cast<char>(FolderLock::State::Held);
  ::close(ready[0]);
  if (!held && pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

TEST(DataFolderLock, OneHolderAtATimeAndAKilledHolderLeavesNoStaleLock) {
  testing::TempHome home;
  fs::create_directories(home.app_dir());
  {
    FolderLock first = FolderLock::take(home.app_dir());
    ASSERT_EQ(first.state(), FolderLock::State::Held);
    // Another open of the lock file (as another process has) finds it taken.
    EXPECT_EQ(FolderLock::take(home.app_dir()).state(), FolderLock::State::Taken);
    FolderLock moved = std::move(first);
    EXPECT_EQ(FolderLock::take(home.app_dir()).state(), FolderLock::State::Taken);
  }
  // Let go when its holder goes.
  EXPECT_EQ(FolderLock::take(home.app_dir()).state(), FolderLock::State::Held);

  // Held by another process, and let go by the kernel when that one is killed.
  pid_t child = hold_in_child(home.app_dir());
  ASSERT_GT(child, 0);
  EXPECT_EQ(FolderLock::take(home.app_dir()).state(), FolderLock::State::Taken);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(FolderLock::take(home.app_dir()).state(), FolderLock::State::Held);

  // The lock file is empty and private; a folder that cannot hold it is no
  // lock at all, with the system's text.
  EXPECT_EQ(fs::file_size(home.app_dir() / main::instance_lock::kLockFile), 0u);
  EXPECT_EQ(fs::status(home.app_dir() / main::instance_lock::kLockFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  FolderLock missing = FolderLock::take(home.root() / "no-such-folder");
  EXPECT_EQ(missing.state(), FolderLock::State::Unchecked);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmoa
