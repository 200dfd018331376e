// The whole update road against a local HTTPS server: check, prompt, signed
// download, installation into a temporary installation folder, restart.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "build_settings.h"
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
using platform::NotificationAnswer;
using testing::snapshot;

// The four visible parts of a notification. They are compared whole, so a test can expect an exact
// sequence, and a missing button is nullopt.
struct Shown {
  std::string title, message;
  std::optional<std::string> action, close;
  bool operator==(const Shown&) const = default;
};

// Copies the notifier's recorded notifications in their recorded order, keeping only title,
// message and the two button labels that the tests compare.
std::vector<Shown> shown(const testing::RecordingNotifier& n) {
  std::vector<Shown> out;
  for (const auto& x : n.shown()) out.push_back({x.title, x.message, x.action_button, x.later_button});
  return out;
}

// Lets gtest print Shown values in failure messages. A missing button prints as "-".
std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << "{" << s.title << " | " << s.message << " | " << s.action.value_or("-") << " | " << s.close.value_or("-")
            << "}";
}

// Expected texts. This one appears only after a manual check finds nothing newer.
const Shown kUpToDate{"Velmoa is up to date.", "", std::nullopt, std::nullopt};
const Shown kCheckFailed{"Could not check for updates.", "Check your internet connection and try again.", std::nullopt,
                         std::nullopt};
const Shown kRelaunching{"Velmoa updated. Relaunching…", "", std::nullopt, std::nullopt};
// The message is built from build::kWebsiteDomain, so the expectation follows the build setting.
const Shown kUpdateFailed{"Update failed.",
                          "Please download the latest version from " + std::string(build::kWebsiteDomain) + ".",
                          std::nullopt, std::nullopt};
// The offer notification for a version, with both buttons present.
Shown prompt(const std::string& version, const std::string& message) {
  return {"Velmoa " + version + " is available", message, "Update now", "Later"};
}
// The message expected when the manifest's notes are missing, empty or whitespace only.
const std::string kNoNotes = "A new version of Velmoa is available.";

// Counts newline characters: "a\n" gives 1, and a last line without its newline counts 0. Tests
// use it to require exactly one line on stderr.
std::size_t lines_in(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& key) {
  // Scans the file line by line for one starting with key followed by ':'. std::stol skips the
  // padding and stops at " kB", so "VmRSS:   1234 kB" gives 1234. Returns -1 if no line matches.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// Lets the peak resident size start again from the current one.
bool reset_peak_rss() {
  // Writing "5" to clear_refs resets the peak resident size. The result says whether the write
  // succeeded, and the streaming test skips its memory check when it did not.
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return out.good();
}

class UpdaterFlow : public ::testing::Test {
 protected:
  // Every test needs the HTTPS server and both minisign keys. A 0.4.0 installation is made and the
  // whole apps folder is snapshotted, so tests can require it unchanged after a refusal.
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(key.ok() && other_key.ok()) << "minisign -G failed";
    testing::make_installation(install_dir, "0.4.0");
    installed = snapshot(apps);
  }

  void TearDown() override {
    // Every task and thread of the updater lets go of its handle before the app goes.
    for (auto& app : apps_built) {
      // Waits up to 500 × 10 ms = 5 s per app for use_count to fall to 1. It does not fail if it
      // never does.
      for (int i = 0; i < 500 && app.core().use_count() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // What make_app returns, taken apart with structured bindings in each test.
  struct Built {
    host::App app;
    std::shared_ptr<testing::RecordingNotifier> notifier;
    updater::Facilities with;
  };

  // Builds an app at version 0.4.0 whose updater uses the local manifest and the release key
  // unless endpoint or pubkey is given. Queued answers reply to the notifications in order, and
  // restart is recorded instead of run.
  Built make_app(std::vector<NotificationAnswer> answers = {}, std::optional<std::string> endpoint = std::nullopt,
                 std::optional<std::string> pubkey = std::nullopt) {
    host::AppContext ctx;
    ctx.package.version = host::SemVer{0, 4, 0, "", ""};
    // A single endpoint, given as a one-element array.
    ctx.plugins["updater"]["endpoints"] = OrderedJson::array({endpoint.value_or(server.url("/latest.json"))});
    ctx.plugins["updater"]["pubkey"] = pubkey.value_or(key.public_base64());
    auto notifier = std::make_shared<testing::RecordingNotifier>();
    for (auto a : answers) notifier->queue_answer(a);
    auto installation = std::make_shared<updater::Installation>();
    installation->dir = install_dir;
    // Records the program to restart under mu and wakes wait_for_restart. It returns a successful
    // Status, so the updater goes on as after a real relaunch.
    installation->restart = [this](const fs::path& program) {
      std::lock_guard lock(mu);
      restarts.push_back(program);
      cv.notify_all();
      return Status{};
    };
    host::Builder b;
    auto app = testing::headless_app(b, std::make_shared<testing::TestBackend>(), std::move(ctx), 2);
    // Kept so TearDown can wait for each app's core handle to be released.
    apps_built.push_back(app);
    // The curl client is given the server's CA file, so HTTPS to the local server verifies.
    updater::Facilities with{notifier, std::make_shared<platform::linux_impl::CurlHttpClient>(server.ca_file()),
                             *installation};
    return {app, notifier, with};
  }

  // Runs updater::check to its end on the app's runtime.
  static void run_check(const host::App& app, const updater::Facilities& with, bool manual) {
    // Blocks the calling thread on the future until the coroutine on the app's runtime completes.
    asio::co_spawn(app.runtime().context(), updater::check(app, with, manual), asio::use_future).get();
  }

  // A release package: one application folder, packed with tar.
  fs::path make_package(const std::string& version, const std::string& inside_version = "") {
    // The folder is named velmoa-<version>-linux-x86_64. inside_version lets the program inside
    // report another version, e.g. make_package("0.5.1", "0.4.1").
    fs::path folder = tmp.path() / "build" / ("velmoa-" + version + "-linux-x86_64");
    testing::make_installation(folder, inside_version.empty() ? version : inside_version);
    fs::path archive = tmp.path() / ("velmoa-" + version + "-linux-x86_64.tar.gz");
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function returning a value.
    EXPECT_TRUE(testing::make_tar_gz(folder, archive));
    return archive;
  }

  // Serves a manifest with one linux-x86_64 entry. A null notes value leaves the key out, which
  // differs from an empty string, and each call replaces the previous manifest.
  void put_manifest(const std::string& version, const Json& notes, const std::string& url,
                    const std::optional<std::string>& signature) {
    Json pkg = {{"url", url}};
    if (signature) pkg["signature"] = *signature;
    Json m = {{"version", version}, {"platforms", {{"linux-x86_64", pkg}}}};
    if (!notes.is_null()) m["notes"] = notes;
    server.put("/latest.json", m.dump());
  }

  bool wait_for_restart(int timeout_ms = 10000) {
    std::unique_lock lock(mu);
    // The predicate also catches a restart made before the wait began. Returns false after
    // timeout_ms (10 s by default).
    return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !restarts.empty(); });
  }

  // Counts every request for a path ending in .tar.gz seen by the server during this test.
  std::size_t package_requests() const {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r["path"].get<std::string>().ends_with(".tar.gz")) ++n;
    return n;
  }

  // Members are initialised in declaration order, so tmp must come before the keys and paths built
  // from tmp.path().
  testing::TempDir tmp;
  testing::LocalHttpsServer server;
  testing::MinisignKey key{tmp.path() / "keys", "release"};
  testing::MinisignKey other_key{tmp.path() / "keys", "other"};
  fs::path apps = tmp.path() / "apps";
  fs::path install_dir = apps / "velmoa";
  // Snapshot of the apps folder taken in SetUp.
  std::map<std::string, std::string> installed;
  std::vector<host::App> apps_built;
  // mu guards restarts, and cv is notified on each recorded restart.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<fs::path> restarts;
};

TEST_F(UpdaterFlow, NoNewerReleaseIsToldOnlyWhenManual) {
  // None of these is newer than 0.4.0: the same version, an older one, a prerelease of it, and
  // build metadata only. The "sig" signature is never checked, because no package is fetched.
  for (const char* version : {"0.4.0", "0.3.9", "0.4.0-rc.1", "0.4.0+rebuild"}) {
    for (bool manual : {true, false}) {
      put_manifest(version, nullptr, server.url("/unused.tar.gz"), "sig");
      auto [app, notifier, with] = make_app();
      ::testing::internal::CaptureStderr();
      run_check(app, with, manual);
      std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(err, "") << version;
      EXPECT_EQ(shown(*notifier), manual ? std::vector<Shown>{kUpToDate} : std::vector<Shown>{})
          << version << (manual ? " manual" : " automatic");
    }
  }
  // The last request being the manifest, with no package requests, shows that no check downloaded
  // anything.
  EXPECT_EQ(server.requests().back()["path"], "/latest.json");
  EXPECT_EQ(package_requests(), 0u);
}

TEST_F(UpdaterFlow, FailedCheckWritesOneLineAndTellsOnlyAManualCheck) {
  struct Case {
    const char* what;
    std::function<void()> serve;
    std::string endpoint;
    const char* error_part;
  } cases[] = {
      {"unreachable", [] {}, "https://127.0.0.1:1/latest.json", ""},
      {"missing manifest", [this] { server.remove("/latest.json"); }, "", "answered HTTP 404"},
      {"not JSON", [this] { server.put("/latest.json", "<html>"); }, "", "invalid manifest"},
      {"no package for this platform",
       [this] {
         server.put("/latest.json", R"({"version":"0.5.0","platforms":{"linux-riscv64":{"url":"https://x"}}})");
       },
       "", "no package for linux-x86_64"},
  };
  for (const auto& c : cases) {
    for (bool manual : {true, false}) {
      // serve() runs again for each manual value. Later cases put a manifest back after "missing
      // manifest" removed it.
      c.serve();
      // An empty endpoint keeps the default local manifest URL.
      auto [app, notifier, with] = make_app({}, c.endpoint.empty() ? std::nullopt : std::optional<std::string>(c.endpoint));
      ::testing::internal::CaptureStderr();
      run_check(app, with, manual);
      std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(err.rfind("update check failed: ", 0), 0u) << c.what << ": " << err;
      EXPECT_EQ(lines_in(err), 1u) << c.what << ": " << err;
      EXPECT_NE(err.find(c.error_part), std::string::npos) << c.what << ": " << err;
      EXPECT_EQ(shown(*notifier), manual ? std::vector<Shown>{kCheckFailed} : std::vector<Shown>{}) << c.what;
    }
  }
}

// Each configuration is refused when the client is created: one "updater init failed" line is
// written, and nothing is shown even for a manual check.
TEST_F(UpdaterFlow, AClientThatCannotBeCreatedOnlyWritesTheInitLine) {
  struct Case {
    const char* what;
    std::string endpoint, pubkey;
  } cases[] = {
      {"plain http endpoint", "http://127.0.0.1:1/latest.json", ""},
      {"placeholder endpoint", "https://updates.velmoa.invalid/latest.json", ""},
      {"unusable key", "", "bm90IGEga2V5Cg=="},
  };
  for (const auto& c : cases) {
    auto [app, notifier, with] = make_app({}, c.endpoint.empty() ? std::nullopt : std::optional<std::string>(c.endpoint),
                                    c.pubkey.empty() ? std::nullopt : std::optional<std::string>(c.pubkey));
    ::testing::internal::CaptureStderr();
    run_check(app, with, /*manual=*/true);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("updater init failed: ", 0), 0u) << c.what << ": " << err;
    EXPECT_EQ(lines_in(err), 1u) << err;
    EXPECT_TRUE(notifier->shown().empty()) << c.what;
  }
  // Nothing configured at all.
  host::Builder b;
  auto notifier = std::make_shared<testing::RecordingNotifier>();
  // An app with no updater settings, checked with a null HTTP client and an empty installation.
  auto bare = testing::headless_app(b);
  apps_built.push_back(bare);
  ::testing::internal::CaptureStderr();
  run_check(bare, {notifier, nullptr, {}}, true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("updater init failed: ", 0), 0u);
  EXPECT_TRUE(notifier->shown().empty());
}

TEST_F(UpdaterFlow, AnOfferShowsItsNotesOrTheFixedTextAndLaterDropsIt) {
  struct Case {
    Json notes;
    std::string message;
    NotificationAnswer answer;
    bool manual;
  } cases[] = {
      {"Calmer reminders.\n\n- Softer chimes", "Calmer reminders.\n\n- Softer chimes", NotificationAnswer::Later,
       false},
      {"  \n\t \n", kNoNotes, NotificationAnswer::Later, true},
      {nullptr, kNoNotes, NotificationAnswer::None, false},  // no answer
      {"", kNoNotes, NotificationAnswer::None, true},
  };
  for (const auto& c : cases) {
    put_manifest("0.5.0", c.notes, server.url("/velmoa-0.5.0-linux-x86_64.tar.gz"), "sig");
    auto [app, notifier, with] = make_app({c.answer});
    ::testing::internal::CaptureStderr();
    run_check(app, with, c.manual);
    // Waits for the prompt to be recorded before checking. The sleep gives a wrongly started
    // installation time to request the package, which the checks after the loop would catch.
    ASSERT_TRUE(notifier->wait_for_count(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a wrongly started installation
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(shown(*notifier), std::vector<Shown>{prompt("0.5.0", c.message)});
  }
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_TRUE(restarts.empty());
  EXPECT_EQ(snapshot(apps), installed);
}

TEST_F(UpdaterFlow, AnAcceptedGoodPackageReplacesTheInstallationAndRestarts) {
  struct Case {
    // Both the action button and a click on the notification accept. The second case also uses a
    // legacy signature.
    NotificationAnswer answer;
    bool legacy_signature;
  } cases[] = {{NotificationAnswer::Action, false}, {NotificationAnswer::Click, true}};
  for (const auto& c : cases) {
    // Reset for each case, because the first case replaced the installation with 0.5.0.
    restarts.clear();
    testing::make_installation(install_dir, "0.4.0");
    fs::path archive = make_package("0.5.0");
    fs::path folder = tmp.path() / "build" / "velmoa-0.5.0-linux-x86_64";
    server.put("/velmoa-0.5.0-linux-x86_64.tar.gz", testing::read_file(archive));
    put_manifest("0.5.0", "Softer chimes.", server.url("/velmoa-0.5.0-linux-x86_64.tar.gz"),
                 key.sign(archive, "velmoa 0.5.0 linux-x86_64", c.legacy_signature));

    auto [app, notifier, with] = make_app({c.answer});
    ::testing::internal::CaptureStderr();
    // An accepted offer from an automatic check installs too.
    run_check(app, with, false);
    ASSERT_TRUE(wait_for_restart());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The original prompt and the relaunch notice, in that order.
    EXPECT_EQ(shown(*notifier), (std::vector<Shown>{prompt("0.5.0", "Softer chimes."), kRelaunching}));
    // The restarted program is the one inside the new installation.
    EXPECT_EQ(restarts, std::vector<fs::path>{install_dir / "velmoa"});
    EXPECT_EQ(snapshot(install_dir), snapshot(folder));
    // Nothing is left beside the installation.
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
  }
}

TEST_F(UpdaterFlow, RefusedPackagesLeaveTheInstallationByteIdentical) {
  fs::path archive = make_package("0.5.0");
  std::string bytes = testing::read_file(archive);
  std::string good_sig = key.sign(archive, "velmoa 0.5.0 linux-x86_64");
  fs::path wrong_inside = make_package("0.5.1", /*inside_version=*/"0.4.1");  // signed, but an older program
  std::string tampered = bytes;
  // Flips one bit of the middle byte.
  tampered[tampered.size() / 2] ^= 0x20;
  std::string bad_comment = good_sig;
  // Swaps the first "velmoa 0.5.0" (12 characters) for a text of the same length. The case expects
  // the refusal to name the trusted comment.
  bad_comment.replace(bad_comment.find("velmoa 0.5.0"), 12, "velmoa 9.9.9");
  // A server without TLS. The check after the loop that it received no request shows the plain
  // address is refused before any fetch.
  testing::LocalHttpsServer plain(/*plain=*/true);
  ASSERT_TRUE(plain.ok());
  plain.put("/velmoa.tar.gz", bytes);

  struct Case {
    const char* what;
    std::string version, served, url;
    std::optional<std::string> signature;
    const char* error_part;
  } cases[] = {
      {"tampered package", "0.5.0", tampered, "", good_sig, "does not match its content"},
      {"signed by another key", "0.5.0", bytes, "", other_key.sign(archive, "velmoa 0.5.0 linux-x86_64"),
       "signed by another key"},
      {"tampered trusted comment", "0.5.0", bytes, "", bad_comment, "trusted comment"},
      {"truncated download", "0.5.0", bytes.substr(0, bytes.size() / 2), "", good_sig, "does not match"},
      {"plain HTTP address", "0.5.0", bytes, plain.url("/velmoa.tar.gz"), good_sig, "not HTTPS"},
      {"unsigned", "0.5.0", bytes, "", std::nullopt, "not signed"},
      {"package of another version", "0.5.1", testing::read_file(wrong_inside), "",
       key.sign(wrong_inside, "velmoa 0.5.1"), "version \"0.4.1\""},
  };
  for (const auto& c : cases) {
    // Every case serves at /pkg.tar.gz, replacing the previous body. Only the plain-HTTP case
    // points the manifest elsewhere.
    server.put("/pkg.tar.gz", c.served);
    put_manifest(c.version, nullptr, c.url.empty() ? server.url("/pkg.tar.gz") : c.url, c.signature);
    // The offer is accepted, so the download and checks run.
    auto [app, notifier, with] = make_app({NotificationAnswer::Action});
    ::testing::internal::CaptureStderr();
    run_check(app, with, true);
    // Two notifications: the prompt, shown with kNoNotes because notes are null, and then
    // kUpdateFailed.
    ASSERT_TRUE(notifier->wait_for_count(2)) << c.what;
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("update install failed: ", 0), 0u) << c.what << ": " << err;
    EXPECT_EQ(lines_in(err), 1u) << c.what << ": " << err;
    EXPECT_NE(err.find(c.error_part), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(shown(*notifier), (std::vector<Shown>{prompt(c.version, kNoNotes), kUpdateFailed})) << c.what;
    EXPECT_EQ(snapshot(apps), installed) << c.what;
  }
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_TRUE(restarts.empty());
}

// A package far larger than the program ever holds goes to a file as it
// arrives: the program's memory does not grow with it, and the size bound
// stops the download in the same way.
TEST_F(UpdaterFlow, ThePackageStreamsToTheStagingFolderWithinTheSizeBound) {
  // An 80 MiB body, and a 24 MiB limit on how much the peak resident size may grow.
  constexpr std::size_t kBody = 80u << 20, kGrowth = 24u << 20;
  // Placed under the server root, so it is served as /big.tar.gz.
  const fs::path body = server.dir() / "root" / "big.tar.gz";
  { std::ofstream(body, std::ios::binary); }
  fs::resize_file(body, kBody);  // sparse: costs no memory or disk to serve
  const std::string signature = key.sign(body, "velmoa 0.5.0 linux-x86_64");
  ASSERT_FALSE(signature.empty());

  struct Case {
    const char* what;
    std::size_t bound;
    const char* error_part;
  } cases[] = {
      // Downloaded whole and its signature checked; zeros are an empty archive.
      {"within the bound", updater::kPackageMaxBytes, "does not hold exactly one application folder"},
      {"past the bound", 16u << 20, "larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A Client is built directly so package_max_bytes can be set, and download_and_install is
    // called with a made-up offer without any check.
    updater::ClientConfig config;
    config.endpoints = {server.url("/latest.json")};
    config.pubkey = key.public_base64();
    config.current = host::SemVer{0, 4, 0, "", ""};
    config.http = std::make_shared<platform::linux_impl::CurlHttpClient>(server.ca_file());
    config.installation.dir = install_dir;
    config.package_max_bytes = c.bound;
    auto client = updater::Client::create(std::move(config));
    ASSERT_TRUE(client.ok()) << client.error();
    updater::UpdateOffer offer{"0.5.0", std::nullopt, server.url("/big.tar.gz"), signature, client.value()};

    // If the peak cannot be reset, measured is false and the memory check is skipped. Otherwise
    // (peak − before) KiB × 1024 must stay under 25165824 bytes.
    const bool measured = reset_peak_rss();
    const long rss_before = status_kib("VmRSS");
    auto st = client->download_and_install(offer);
    const long peak = status_kib("VmHWM");
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find(c.error_part), std::string::npos) << st.error();
    if (measured) EXPECT_LT((peak - rss_before) * 1024, static_cast<long>(kGrowth)) << "peak KiB " << peak;
    EXPECT_EQ(snapshot(apps), installed);  // no staging folder is left beside the installation
  }
}

// A zero delay lets the check start on its own at once. The prompt arrives without run_check, and
// Later dismisses it.
TEST_F(UpdaterFlow, TheAutomaticCheckRunsOnItsOwnAfterItsDelay) {
  put_manifest("0.5.0", nullptr, server.url("/velmoa.tar.gz"), "sig");
  auto [app, notifier, with] = make_app({NotificationAnswer::Later});
  updater::start_auto_check(app, with, std::chrono::milliseconds(0));
  ASSERT_TRUE(notifier->wait_for_count(1));
  EXPECT_EQ(shown(*notifier), std::vector<Shown>{prompt("0.5.0", kNoNotes)});
}

}  // namespace
}  // namespace velmoa
