// scripts/make-release.sh makes a package and manifest that the updater
// accepts and installs over an installation made by `cmake --install`.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/runtime.h"
#include "platform/linux/http_curl.h"
#include "support/headless_app.h"
#include "support/https_server.h"
#include "support/recording_notifier.h"
#include "support/test_backend.h"
#include "support/updater_fixture.h"
#include "updater/updater.h"

namespace velmoa {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_quiet;
using testing::shell_quote;
using testing::snapshot;

// Runs the whole release path: the release script packages this build and writes a signed
// manifest, a local HTTPS server serves both, and updater::check, told that 0.3.0 is installed,
// offers 0.4.0, installs it over the directory and asks for a restart.
TEST(UpdaterRelease, TheReleaseScriptsPackageInstallsOverAnInstalledDirectory) {
  testing::TempDir tmp;
  testing::LocalHttpsServer server;
  ASSERT_TRUE(server.ok());
  // One key pair serves both sides: its secret file goes to the script, its public half into the
  // updater's settings below.
  testing::MinisignKey key(tmp.path() / "keys", "release");
  ASSERT_TRUE(key.ok());

  // The release of this build, for the local server.
  testing::write_file(tmp.path() / "notes.md", "Softer chimes.\n");
  fs::path out = tmp.path() / "out";
  // --no-build packages the existing build directory, and --base-url points the manifest's links
  // at the local server under /releases.
  ASSERT_TRUE(run_quiet("bash " + shell_quote(std::string(VELMOA_SOURCE_DIR) + "/scripts/make-release.sh") +
                        " --no-build --build-dir " + shell_quote(VELMOA_BINARY_DIR) + " --key " +
                        shell_quote(key.secret_file().string()) + " --base-url " +
                        shell_quote(server.url("/releases")) + " --out " + shell_quote(out.string()) +
                        " --notes " + shell_quote((tmp.path() / "notes.md").string())));
  const std::string name = "velmoa-0.4.0-linux-x86_64";
  fs::path package = out / (name + ".tar.gz");
  ASSERT_TRUE(fs::exists(package));
  // The package goes where the manifest's base URL points, and the manifest goes where the
  // updater's endpoint points.
  server.put("/releases/" + name + ".tar.gz", read_file(package));
  server.put("/latest.json", read_file(out / "latest.json"));

  // What the package holds, unpacked by tar for comparison.
  fs::path expected = tmp.path() / "expected";
  fs::create_directories(expected);
  // The archive holds one top-level directory named after the package, which is the tree the
  // installed directory must match at the end.
  ASSERT_TRUE(run_quiet("tar -xzf " + shell_quote(package.string()) + " -C " + shell_quote(expected.string())));

  // An older installation: this build installed, then marked as 0.3.0.
  fs::path dir = tmp.path() / "apps" / "velmoa";
  ASSERT_TRUE(run_quiet(shell_quote(VELMOA_CMAKE_COMMAND) + " --install " + shell_quote(VELMOA_BINARY_DIR) +
                        " --prefix " + shell_quote(dir.string())));
  // Both this file and the context's version say 0.3.0, so the served 0.4.0 counts as newer;
  // left-over.txt shows whether the install replaces the directory rather than merging into it.
  testing::write_file(dir / "release.json", R"({"name":"Velmoa","version":"0.3.0","platform":"linux-x86_64"})");
  testing::write_file(dir / "left-over.txt", "from 0.3.0");

  host::AppContext ctx;
  ctx.package.version = host::SemVer{0, 3, 0, "", ""};
  ctx.plugins["updater"]["endpoints"] = OrderedJson::array({server.url("/latest.json")});
  ctx.plugins["updater"]["pubkey"] = key.public_base64();
  auto notifier = std::make_shared<testing::RecordingNotifier>();
  // The queued Action answers the first notification, the offer, so the updater goes on to
  // install; a second notification is expected after it.
  notifier->queue_answer(platform::NotificationAnswer::Action);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<fs::path> restarts;
  auto installation = std::make_shared<updater::Installation>();
  installation->dir = dir;
  // Restart only records the program path and wakes the waiting test thread, because it may be
  // called on a runtime thread after check's future is ready.
  installation->restart = [&](const fs::path& program) {
    std::lock_guard lock(mu);
    restarts.push_back(program);
    cv.notify_all();
    return Status{};
  };
  host::Builder b;
  auto app = testing::headless_app(b, std::make_shared<testing::TestBackend>(), std::move(ctx), 2);
  updater::Facilities with{notifier, std::make_shared<platform::linux_impl::CurlHttpClient>(server.ca_file()),
                           *installation};

  // get() waits for check to finish, but the restart is still awaited separately, for up to 60 s.
  asio::co_spawn(app.runtime().context(), updater::check(app, with, true), asio::use_future).get();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return !restarts.empty(); }));
  }
  auto shown = notifier->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Velmoa 0.4.0 is available");
  EXPECT_EQ(shown[0].message, "Softer chimes.\n");
  EXPECT_EQ(shown[1].title, "Velmoa updated. Relaunching…");
  EXPECT_EQ(restarts, std::vector<fs::path>{dir / "velmoa"});
  EXPECT_EQ(snapshot(dir), snapshot(expected / name));
  EXPECT_FALSE(fs::exists(dir / "left-over.txt"));
  // Exactly one entry beside the installed directory means no staging or backup directory was left
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.parent_path()), fs::directory_iterator()), 1);

  // Let the finished task drop its handle before the app goes.
  for (int i = 0; i < 500 && app.core().use_count() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace
}  // namespace velmoa
