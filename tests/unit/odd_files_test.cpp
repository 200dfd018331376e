// Odd things where a stored file belongs (a pipe, an endless device, a huge
// sparse file): they read as an unreadable file, at once, and hold neither a
// thread nor the memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "host/headless_backend.h"
#include "main/startup.h"
#include "support/page_calls.h"
#include "support/temp_home.h"
#include "util/files.h"
#include "util/jsonl.h"
#include "util/threads.h"

namespace velmoa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kDeadline = 30s;  // generous: a loaded machine, never an idle one

enum class Odd { Fifo, LinkToFifo, EndlessDevice, LinkToEndlessDevice, Folder, Sparse2GiB };

// An endless device of the test's own (the null device's neighbour, as
// /dev/zero): as root a node in the test's folder, so that nothing can ever
// write over the machine's /dev/zero; otherwise a link to /dev/zero, which
// the test's user cannot replace.
fs::path endless_device(const fs::path& dir) {
  fs::path node = dir / "zero-device";
  if (::geteuid() == 0 && ::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) return node;
  return "/dev/zero";
}

void make_odd(const fs::path& at, Odd kind) {
  const fs::path aside = at.parent_path().parent_path();
  std::error_code ec;
  fs::remove_all(at, ec);
  switch (kind) {
    case Odd::Fifo:
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
      break;
    case Odd::LinkToFifo: {
      fs::path fifo = aside / (at.filename().string() + ".fifo");
      fs::remove(fifo, ec);
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      fs::create_symlink(fifo, at);
      break;
    }
    case Odd::EndlessDevice:
    case Odd::LinkToEndlessDevice:
      fs::create_symlink(endless_device(aside), at);
      break;
    case Odd::Folder:
      fs::create_directory(at);
      break;
    case Odd::Sparse2GiB: {
      int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
      ::close(fd);
      break;
    }
  }
}

// Opens every pipe under `dir` for writing and closes it again, so that a
// reader blocked in its open goes on (a test that failed ends instead of
// hanging).
void release_pipes(const fs::path& dir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      int fd = ::open(it->path().c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
}

// Runs fn on a thread of its own and says whether it ended before the
// deadline; after it, blocked pipe readers under `dir` are let go.
template <class Fn>
bool ends_in_time(const fs::path& dir, Fn fn) {
  auto done = std::async(std::launch::async, std::move(fn));
  bool in_time = done.wait_for(kDeadline) == std::future_status::ready;
  while (done.wait_for(100ms) != std::future_status::ready) release_pipes(dir);
  return in_time;
}

TEST(OddStoredFiles, ReadAsUnreadableAtOnceAndWithinTheBound) {
  testing::TempHome home;
  fs::path dir = home.root() / "files";
  fs::create_directories(dir);
  struct Case {
    const char* what;
    Odd kind;
  };
  const std::vector<Case> cases = {
      {"a pipe", Odd::Fifo},
      {"a link to a pipe", Odd::LinkToFifo},
      {"an endless device", Odd::EndlessDevice},
      {"a folder", Odd::Folder},
      {"a 2 GiB sparse file", Odd::Sparse2GiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path at = dir / "doc.json";
    make_odd(at, c.kind);
    std::optional<std::string> read = std::string("not read");
    EXPECT_TRUE(ends_in_time(home.root(), [&] { read = util::files::read_all(at); }));
    EXPECT_FALSE(read.has_value());
    // A log in its place has no lines, at once (a large regular file is a
    // log like any other).
    if (c.kind == Odd::Sparse2GiB) continue;
    int lines = 0;
    EXPECT_TRUE(ends_in_time(home.root(), [&] { util::jsonl::for_each_raw_line(at, [&](std::string_view) { ++lines; }); }));
    EXPECT_EQ(lines, 0);
  }

  // The bound itself: a document of exactly the bound is read, one byte more
  // is not (sparse files: no disk is spent).
  struct Sized {
    std::uintmax_t size;
    bool read;
  };
  for (Sized s : {Sized{util::files::kMaxDocumentBytes, true}, Sized{util::files::kMaxDocumentBytes + 1, false},
                  Sized{0, true}}) {
    SCOPED_TRACE(s.size);
    fs::path at = dir / "sized.json";
    fs::remove(at);
    { std::ofstream(at) << ""; }
    fs::resize_file(at, s.size);
    auto got = util::files::read_all(at);
    EXPECT_EQ(got.has_value(), s.read);
    if (got) {
      EXPECT_EQ(got->size(), s.size);
    }
  }
  // A caller's own smaller bound.
  { std::ofstream(dir / "small.json") << "12345"; }
  EXPECT_EQ(util::files::read_all(dir / "small.json", 5), "12345");
  EXPECT_FALSE(util::files::read_all(dir / "small.json", 4).has_value());
}

TEST(OddStoredFiles, ASaveThroughALinkToAPipeOrADeviceIsRefusedAndTouchesNothing) {
  testing::TempHome home;
  fs::path dir = home.root() / "files";
  fs::create_directories(dir);
  // A link to a pipe of the test's own: the save would otherwise replace the
  // pipe with a file (and a link to /dev/zero would replace /dev/zero).
  fs::path fifo = dir / "elsewhere.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir / "doc.json");
  Status st = util::files::write_atomic(dir / "doc.json", "{}");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), util::files::errno_text(ENOTSUP));
  struct stat after {};
  ASSERT_EQ(::lstat(fifo.c_str(), &after), 0);
  EXPECT_TRUE(S_ISFIFO(after.st_mode));
  EXPECT_TRUE(fs::is_symlink(dir / "doc.json"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 2u) << "a temporary file was left";

  // A pipe right in the document's place is replaced, as a damaged file is.
  fs::remove(dir / "doc.json");
  ASSERT_EQ(::mkfifo((dir / "doc.json").c_str(), 0600), 0);
  ASSERT_TRUE(util::files::write_atomic(dir / "doc.json", "{}").ok());
  EXPECT_EQ(util::files::read_all(dir / "doc.json"), "{}");
}

// The real start-up on the headless backend with one data file replaced by
// something odd: the setup step and every command the page sends answer, and
// the odd file reads as a damaged one.
TEST(OddStoredFiles, TheProgramStartsAndEveryCommandAnswers) {
  struct Case {
    const char* file;
    Odd kind;
  };
  const std::vector<Case> cases = {
      {"velmoa_config.json", Odd::Fifo},
      {"velmoa_config.json", Odd::LinkToEndlessDevice},
      {"velmoa_config.json", Odd::Sparse2GiB},
      {"companion_paired_devices.json", Odd::Fifo},
      {"companion_paired_devices.json", Odd::LinkToEndlessDevice},
      {"companion_hrv_history.json", Odd::Fifo},
      {"companion_hrv_history.json", Odd::LinkToEndlessDevice},
      {"sessions.jsonl", Odd::Fifo},
  };
  const std::vector<std::string> commands = {
      "is_onboarded",         "should_show_pss4",  "analytics_consent_status", "get_session_stats",
      "pss4_history",         "companion_status",  "companion_hrv_history",    "claim_first_open_today",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " replaced, kind " + std::to_string(static_cast<int>(c.kind)));
    testing::TempHome home;
    fs::create_directories(home.app_dir());
    make_odd(home.app_dir() / c.file, c.kind);

    auto backend = std::make_shared<host::HeadlessBackend>();
    main::startup::Platform p;
    p.backend = backend;
    host::App app = main::startup::assemble(p);
    std::atomic<int> answered{0};
    std::vector<host::Answer> answers(commands.size());
    bool ended = ends_in_time(home.root(), [&] {
      std::thread loop([&] {
        MainThreadMark main_thread;
        host::Builder::run(app, main::startup::on_run_event);
      });
      // The same commands again and again: no file worker may stay held.
      for (int round = 0; round < 3; ++round) {
        std::vector<std::future<host::Answer>> futures;
        for (const auto& name : commands) futures.push_back(testing::page_invoke(app, name));
        for (std::size_t i = 0; i < futures.size(); ++i) {
          if (futures[i].wait_for(kDeadline) != std::future_status::ready) break;
          answers[i] = futures[i].get();
          ++answered;
        }
      }
      app.run_on_main_thread([&] { app.exit(0); });
      loop.join();
    });
    EXPECT_TRUE(ended);
    EXPECT_EQ(answered.load(), 3 * static_cast<int>(commands.size()));
    for (std::size_t i = 0; i < commands.size(); ++i) EXPECT_TRUE(answers[i].ok) << commands[i];
    EXPECT_EQ(answers[0].value, Json(false)) << "odd settings read as the defaults";
  }
}

}  // namespace
}  // namespace velmoa
