// An installation killed with SIGKILL at each of its steps, by the atomic
// exchange and by the two renames: what is left is the old or the new
// release, whole, never nothing; and a swap left half done is put back by the
// next start or update.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "support/updater_fixture.h"
#include "updater/client.h"
#include "updater/manifest.h"
#include "updater/package.h"

namespace velmoa {
namespace {

namespace fs = std::filesystem;
using testing::shell_quote;
using testing::snapshot;

// Hands the package's bytes over as a download does.
class PackageServer : public platform::HttpClient {
 public:
  explicit PackageServer(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<platform::HttpResponse> send(const platform::HttpRequest& req) override {
    for (std::size_t at = 0; at < bytes_.size(); at += 4096)
      if (req.on_body && !req.on_body(std::string_view(bytes_).substr(at, 4096))) return err("stopped");
    return platform::HttpResponse{200, req.on_body ? std::string() : bytes_};
  }

 private:
  std::string bytes_;
};

// The stand-in program's answer ("velmoa 0.4.0"), or empty when there is none to run.
std::string start(const fs::path& dir) {
  std::string out;
  if (FILE* p = popen((shell_quote((dir / "velmoa").string()) + " 2>/dev/null").c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

bool eventually(const std::function<bool()>& what, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!what()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The child's ends of the two pipes: it says each step it reaches and waits
// for the word to go on.
int step_out = -1, go_in = -1;

void report_and_wait(const char* step) {
  std::string line = std::string(step) + "\n";
  if (write(step_out, line.data(), line.size()) < 0) _exit(90);
  char go;
  if (read(go_in, &go, 1) != 1) _exit(91);
}

int exchange_not_supported(const char*, const char*) {
  errno = EINVAL;
  return -1;
}

struct Installing {
  testing::TempDir tmp;
  fs::path apps = tmp.path() / "apps", dir = apps / "velmoa";
  std::map<std::string, std::string> old_tree, new_tree;
  std::optional<updater::Client> client;
  std::optional<updater::UpdateOffer> offer;

  Installing() {
    const std::string platform(updater::platform_name());
    testing::make_installation(dir, "0.4.0", platform);
    old_tree = snapshot(dir);
    fs::path folder = tmp.path() / "build" / ("velmoa-0.5.0-" + platform);
    testing::make_installation(folder, "0.5.0", platform);
    new_tree = snapshot(folder);
    fs::path archive = tmp.path() / "package.tar.gz";
    EXPECT_TRUE(testing::make_tar_gz(folder, archive));
    testing::MinisignKey key(tmp.path() / "keys", "release");
    EXPECT_TRUE(key.ok());
    updater::ClientConfig config;
    config.endpoints = {"https://updates.example.org/latest.json"};
    config.pubkey = key.public_base64();
    config.current = host::SemVer{0, 4, 0, "", ""};
    config.http = std::make_shared<PackageServer>(testing::read_file(archive));
    config.installation.dir = dir;
    auto made = updater::Client::create(config);
    EXPECT_TRUE(made.ok()) << made.error();
    client = made.value();
    offer = updater::UpdateOffer{"0.5.0", std::nullopt, "https://updates.example.org/p.tar.gz",
                                 key.sign(archive, "release 0.5.0"), *client};
  }

  // Installs in a child process, which is killed when it reaches `kill_at`
  // (none: it runs to its end). The steps it reached, in order.
  std::vector<std::string> run(const std::string& kill_at, bool exchange) {
    int steps[2], go[2];
    EXPECT_EQ(pipe(steps), 0);
    EXPECT_EQ(pipe(go), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(steps[0]);
      close(go[1]);
      step_out = steps[1];
      go_in = go[0];
      updater::detail::reached = report_and_wait;
      if (!exchange) updater::detail::exchange_paths = exchange_not_supported;
      auto st = client->download_and_install(*offer);
      _exit(st.ok() ? 0 : 1);
    }
    close(steps[1]);
    close(go[0]);
    std::vector<std::string> reached;
    FILE* in = fdopen(steps[0], "r");
    char line[128];
    while (fgets(line, sizeof line, in)) {
      reached.emplace_back(line, strcspn(line, "\n"));
      if (reached.back() == kill_at) {
        kill(pid, SIGKILL);
        break;
      }
      EXPECT_EQ(write(go[1], "g", 1), 1);
    }
    close(go[1]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    fclose(in);
    if (kill_at.empty()) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the installation failed";
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not killed at " << kill_at;
    }
    return reached;
  }
};

TEST(UpdaterInterrupted, AKillAtAnyStepLeavesTheOldOrTheNewRelease) {
  const std::vector<std::string> common = {"staged", "downloaded", "verified", "unpacked", "checked", "synced"};
  struct Road {
    const char* name;
    bool exchange;
    std::vector<std::string> swap;  // the steps after the common ones
    std::size_t first_new;          // index in swap of the first step at which the new release is in place
  } roads[] = {
      {"exchange", true, {"exchanged", "installed"}, 0},
      {"two renames", false, {"guarded", "moved-aside", "moved-in", "installed"}, 2},
  };
  for (const auto& road : roads) {
    std::vector<std::string> all = common;
    all.insert(all.end(), road.swap.begin(), road.swap.end());
    {
      Installing whole;  // uninterrupted: the road takes exactly these steps
      EXPECT_EQ(whole.run("", road.exchange), all) << road.name;
      EXPECT_EQ(snapshot(whole.dir), whole.new_tree) << road.name;
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(std::string(road.name) + ", killed at " + all[i]);
      const bool is_new = i >= common.size() + road.first_new;
      Installing inst;
      auto reached = inst.run(all[i], road.exchange);
      ASSERT_EQ(reached.back(), all[i]);
      // Nothing but the dead process's own leftovers runs after the kill:
      // the installation is there (at once, or as soon as the guard has put
      // it back).
      ASSERT_TRUE(eventually([&] { return fs::exists(inst.dir / "release.json"); }));
      EXPECT_EQ(start(inst.dir), is_new ? "velmoa 0.5.0\n" : "velmoa 0.4.0\n");
      EXPECT_EQ(snapshot(inst.dir), is_new ? inst.new_tree : inst.old_tree);
      // What the program does at its next start: the leftovers go, the release stays.
      updater::repair_after_crash(inst.dir);
      EXPECT_EQ(snapshot(inst.dir), is_new ? inst.new_tree : inst.old_tree);
      EXPECT_EQ(std::distance(fs::directory_iterator(inst.apps), fs::directory_iterator()), 1);
    }
  }
}

// The state a swap by two renames leaves when everything stopped between them
// (the guard too, as at a power cut): no installation, the old one in the
// staging folder's "previous", the new one unpacked.
void half_done(Installing& inst, const std::string& staging_name, const std::string& version) {
  fs::path staging = inst.apps / staging_name;
  testing::make_installation(staging / "unpacked" / "velmoa-0.5.0", "0.5.0", std::string(updater::platform_name()));
  fs::create_directories(staging);
  testing::make_installation(staging / "previous", version, std::string(updater::platform_name()));
}

TEST(UpdaterInterrupted, AHalfDoneSwapIsPutBackAtTheNextStartOrUpdate) {
  {
    // The next start.
    Installing inst;
    fs::remove_all(inst.dir);
    half_done(inst, ".velmoa-update-aaaaaa", "0.4.0");
    updater::remove_stale_staging(inst.dir);  // never takes the only copy
    ASSERT_TRUE(fs::exists(inst.apps / ".velmoa-update-aaaaaa" / "previous" / "velmoa"));
    updater::repair_after_crash(inst.dir);
    EXPECT_EQ(start(inst.dir), "velmoa 0.4.0\n");
    EXPECT_EQ(snapshot(inst.dir), inst.old_tree);
    EXPECT_EQ(std::distance(fs::directory_iterator(inst.apps), fs::directory_iterator()), 1);
    EXPECT_FALSE(updater::restore_interrupted_swap(inst.dir));  // nothing more to do
  }
  {
    // Two left behind: the one moved aside last is the installation.
    Installing inst;
    fs::remove_all(inst.dir);
    half_done(inst, ".velmoa-update-bbbbbb", "0.3.0");
    // The file system's clock moves on before the second one is made.
    struct stat first {}, probe {};
    ASSERT_EQ(stat((inst.apps / ".velmoa-update-bbbbbb" / "previous").c_str(), &first), 0);
    ASSERT_TRUE(eventually([&] {
      testing::write_file(inst.apps / "probe", "x");
      return stat((inst.apps / "probe").c_str(), &probe) == 0 &&
             (probe.st_ctim.tv_sec > first.st_ctim.tv_sec ||
              (probe.st_ctim.tv_sec == first.st_ctim.tv_sec && probe.st_ctim.tv_nsec > first.st_ctim.tv_nsec));
    }));
    fs::remove(inst.apps / "probe");
    half_done(inst, ".velmoa-update-aaaaaa", "0.4.0");
    EXPECT_TRUE(updater::restore_interrupted_swap(inst.dir));
    EXPECT_EQ(start(inst.dir), "velmoa 0.4.0\n");
  }
  {
    // A staging folder without a usable installation is not one to put back.
    Installing inst;
    fs::remove_all(inst.dir);
    half_done(inst, ".velmoa-update-aaaaaa", "0.4.0");
    fs::remove(inst.apps / ".velmoa-update-aaaaaa" / "previous" / "release.json");
    EXPECT_FALSE(updater::restore_interrupted_swap(inst.dir));
    EXPECT_FALSE(fs::exists(inst.dir));
  }
  {
    // The next update puts it back first, then installs as usual.
    Installing inst;
    fs::remove_all(inst.dir);
    half_done(inst, ".velmoa-update-aaaaaa", "0.4.0");
    auto st = inst.client->download_and_install(*inst.offer);
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(snapshot(inst.dir), inst.new_tree);
  }
}

}  // namespace
}  // namespace velmoa
