// Unpacking, checking and swapping installation folders, and the restart by
// exec.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/updater_fixture.h"
#include "updater/client.h"
#include "updater/package.h"

namespace velmoa {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::shell_quote;
using testing::snapshot;

// Writes a tar.gz with python's tarfile, which can write what tar refuses to.
// Each member: "name|type|data|link" with type f (file), d (folder), l
// (symlink), h (hard link), p (fifo), s (a setuid file), and optionally
// "|mode" (octal) at the end.
bool python_tar(const fs::path& out, const std::vector<std::string>& members) {
  // Python script run with the archive path as argv[1] and one member line per further argument.
  // An optional fifth field replaces the default mode, so "./app/tool|f|x||0777" becomes a regular
  // file holding "x" with mode 0777, while "./app/velmoa|s|#!/bin/sh|" keeps the default 04755.
  // Only regular members get a size and data; folders, links and fifos carry none.
  std::string script =
      "import io, sys, tarfile\n"
      "types = {'f': tarfile.REGTYPE, 'd': tarfile.DIRTYPE, 'l': tarfile.SYMTYPE, 'h': tarfile.LNKTYPE,"
      " 'p': tarfile.FIFOTYPE, 's': tarfile.REGTYPE}\n"
      "with tarfile.open(sys.argv[1], 'w:gz') as t:\n"
      "    for m in sys.argv[2:]:\n"
      "        name, kind, data, link, *mode = m.split('|')\n"
      "        i = tarfile.TarInfo(name)\n"
      "        i.type = types[kind]\n"
      "        i.linkname = link\n"
      "        i.mode = 0o4755 if kind == 's' else (0o755 if kind == 'd' else 0o644)\n"
      "        if mode: i.mode = int(mode[0], 8)\n"
      "        b = data.encode()\n"
      "        i.size = len(b) if i.type == tarfile.REGTYPE else 0\n"
      "        t.addfile(i, io.BytesIO(b) if i.type == tarfile.REGTYPE else None)\n";
  // Every piece is shell-quoted so that the script, the path and member lines containing '|' or
  // spaces each reach python as one argument.
  std::string cmd = "python3 -c " + shell_quote(script) + " " + shell_quote(out.string());
  for (const auto& m : members) cmd += " " + shell_quote(m);
  return testing::run_quiet(cmd);
}

// The expected modes below are what unpack must make of the archive's modes. Any execute bit gives
// 0755, so 0700 becomes 0755. No execute bit gives 0644, so 0600 and 0666 both become 0644. Setuid
// 04755 becomes 0755, and every folder becomes 0755, even one stored as 0500.
TEST(UpdaterUnpack, WritesFilesAndFoldersWithPlainModes) {
  // Whatever the package says: folders 0755, files 0755 when executable, else
  // 0644; no setuid, and nobody else may write.
  struct Member {
    const char* entry;  // one member line for python_tar
    // Path under the target folder to stat, or null for the archive's root entry, which gets no
    // mode check.
    const char* path;
    unsigned mode;
  } members[] = {
      {"./|d||", nullptr, 0},
      {"./app/|d|||0777", "app", 0755},
      {"./app/velmoa|s|#!/bin/sh|", "app/velmoa", 0755},
      {"./app/tool|f|x||0777", "app/tool", 0755},
      {"./app/only-mine|f|x||0700", "app/only-mine", 0755},
      {"./app/shared.txt|f|x||0666", "app/shared.txt", 0644},
      {"./app/secret.txt|f|x||0600", "app/secret.txt", 0644},
      {"./app/locked/|d|||0500", "app/locked", 0755},
      {"./app/share/|d|||0775", "app/share", 0755},
      {"./app/share/a.txt|f|hello||0664", "app/share/a.txt", 0644},
  };
  testing::TempDir tmp;
  fs::path archive = tmp.path() / "p.tar.gz", into = tmp.path() / "into";
  fs::create_directory(into);
  std::vector<std::string> entries;
  for (const auto& m : members) entries.push_back(m.entry);
  ASSERT_TRUE(python_tar(archive, entries));
  auto st = updater::detail::unpack(archive, into);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(read_file(into / "app" / "share" / "a.txt"), "hello");
  for (const auto& m : members) {
    if (!m.path) continue;
    struct stat sb {};
    ASSERT_EQ(stat((into / m.path).c_str(), &sb), 0) << m.path;
    // Masking with 07777 drops the file type but keeps the setuid, setgid and sticky bits in the
    // comparison, so a leftover setuid bit fails it.
    EXPECT_EQ(sb.st_mode & 07777, m.mode) << m.path;
  }
}

// Each case is one archive that unpack must refuse as a whole. A fresh temporary folder per case
// keeps one case's leftovers out of the next.
TEST(UpdaterUnpack, RefusesWhatCouldLeaveTheFolderOrIsNotAFileOrFolder) {
  struct Case {
    const char* what;
    std::vector<std::string> members;
  } cases[] = {
      {"parent path", {"app/|d||", "../escape.txt|f|x|"}},
      {"parent inside a path", {"app/|d||", "app/../../escape.txt|f|x|"}},
      {"absolute path", {"/tmp/velmoa-escape.txt|f|x|"}},
      {"symlink", {"app/|d||", "app/link|l||/etc"}},
      {"hard link", {"app/|d||", "app/a|f|x|", "app/b|h||app/a"}},
      {"fifo", {"app/|d||", "app/fifo|p||"}},
  };
  for (const auto& c : cases) {
    testing::TempDir tmp;
    // The target sits one level inside box, so a member escaping by one "../" would land in box,
    // where the checks below can see it.
    fs::path archive = tmp.path() / "p.tar.gz", into = tmp.path() / "box" / "into";
    fs::create_directories(into);
    ASSERT_TRUE(python_tar(archive, c.members)) << c.what;
    auto st = updater::detail::unpack(archive, into);
    EXPECT_FALSE(st.ok()) << c.what;
    // Nothing appeared beside the target folder.
    EXPECT_EQ(snapshot(tmp.path() / "box").count("escape.txt"), 0u) << c.what;
    // Box must still hold exactly one entry, the target folder itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path() / "box"), fs::directory_iterator()), 1) << c.what;
  }
  // The absolute-path case would have written this file.
  EXPECT_FALSE(fs::exists("/tmp/velmoa-escape.txt"));

  // Input that is not a gzip-compressed tar at all must also give an error.
  testing::TempDir tmp;
  testing::write_file(tmp.path() / "p.tar.gz", "not an archive at all");
  fs::create_directory(tmp.path() / "into");
  EXPECT_FALSE(updater::detail::unpack(tmp.path() / "p.tar.gz", tmp.path() / "into").ok());
}

// check_installation accepts the folder alone, or with a ReleaseInfo whose version and platform
// must both match the installation.
TEST(UpdaterInstallation, TellsAnInstalledDirectoryFromOtherFolders) {
  testing::TempDir tmp;
  fs::path dir = tmp.path() / "velmoa";
  testing::make_installation(dir, "0.5.0");
  updater::ReleaseInfo want{"0.5.0", "linux-x86_64"};
  EXPECT_TRUE(updater::check_installation(dir).ok());
  EXPECT_TRUE(updater::check_installation(dir, &want).ok());

  updater::ReleaseInfo other_version{"0.6.0", "linux-x86_64"}, other_platform{"0.5.0", "linux-aarch64"};
  EXPECT_FALSE(updater::check_installation(dir, &other_version).ok());
  EXPECT_FALSE(updater::check_installation(dir, &other_platform).ok());

  // Clearing the execute bits of the program file is enough to make an otherwise matching
  // installation fail.
  fs::permissions(dir / "velmoa", fs::perms(0644));
  EXPECT_FALSE(updater::check_installation(dir).ok());  // the program must be executable
  // Same version and platform, but "Other" as the fourth fixture argument, and it is refused.
  testing::make_installation(tmp.path() / "other", "0.5.0", "linux-x86_64", "Other");
  EXPECT_FALSE(updater::check_installation(tmp.path() / "other").ok());
  EXPECT_FALSE(updater::check_installation(tmp.path() / "missing").ok());
}

TEST(UpdaterSwap, RenamesAndPutsTheInstallationBackWhenTheSecondRenameFails) {
  testing::TempDir tmp;
  fs::path current = tmp.path() / "velmoa", fresh = tmp.path() / "new", spare = tmp.path() / "old";
  testing::make_installation(current, "0.4.0");
  testing::make_installation(fresh, "0.5.0");
  auto old_tree = snapshot(current), new_tree = snapshot(fresh);

  // After a good swap the new tree sits at current and the previous one at spare, each with
  // unchanged content.
  ASSERT_TRUE(updater::detail::swap_by_renames(fresh, current, spare).ok());
  EXPECT_EQ(snapshot(current), new_tree);
  EXPECT_EQ(snapshot(spare), old_tree);

  auto before = snapshot(current);
  // With a source that does not exist, the swap must fail, leave current's tree as it was and
  // leave no spare folder behind.
  auto st = updater::detail::swap_by_renames(tmp.path() / "absent", current, tmp.path() / "old2");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(snapshot(current), before);
  EXPECT_FALSE(fs::exists(tmp.path() / "old2"));
}

TEST(UpdaterRestart, ExecReplacesTheProcessWithoutLeakingDescriptors) {
  testing::TempDir tmp;
  fs::path program = tmp.path() / "velmoa", out = tmp.path() / "out.txt";
  testing::write_file(program,
                      "#!/bin/sh\nif [ -e /dev/fd/9 ]; then s=open; else s=closed; fi\necho \"$0 $s\" > " +
                          shell_quote(out.string()) + "\n",
                      true);
  // The exec runs in a forked child, because on success it replaces the calling process.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // dup2 clears close-on-exec on descriptor 9 in any case. The script therefore finds /dev/fd/9
    // closed only if exec_program closes inherited descriptors itself.
    int fd = open("/dev/null", O_RDONLY);  // without close-on-exec
    dup2(fd, 9);
    auto st = updater::exec_program(program);
    // Reached only when exec_program returns. _exit skips the forked copy's exit handlers, and 3
    // or 4 can be told apart from the script's 0.
    _exit(st.ok() ? 3 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // $0 shows the script was started by its full path, and "closed" shows descriptor 9 did not
  // survive the exec.
  EXPECT_EQ(read_file(out), program.string() + " closed\n");

  pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto st = updater::exec_program(tmp.path() / "missing");
    // rfind at position 0 is a prefix test; 42 marks a returned error starting with "cannot start
    // ".
    _exit(!st.ok() && st.error().rfind("cannot start ", 0) == 0 ? 42 : 1);
  }
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

}  // namespace
}  // namespace velmoa
