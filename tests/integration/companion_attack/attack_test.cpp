// Paired phones and new pairings keep getting through while one sender
// floods the listener with connections that never authenticate: slowloris
// connections that each keep a handshake open, then ten thousand of every
// hostile kind. Runs inside the namespace that scripts/with-avahi-netns.sh
// makes; the attackers connect from 127.0.0.2, the phones from 127.0.0.3.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "companion_attacker.h"
#include "companion_phone.h"
#include "companion_sync/history.h"
#include "companion_sync/paired_devices.h"
#include "support/temp_home.h"

namespace velmoa::companion_sync {
namespace {

using namespace std::chrono_literals;
using testing::Attacker;
using testing::CompanionApp;
using testing::Phone;
using testing::authed;
using testing::StderrTap;
using testing::TempHome;
using testing::wait_until;
using Clock = std::chrono::steady_clock;

constexpr const char* kAttacker = "127.0.0.2";
constexpr const char* kHonest = "127.0.0.3";

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::size_t rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

struct Tally {
  int tried = 0, ok = 0;
  double share() const { return tried ? 100.0 * ok / tried : 0; }
};

// The honest side: paired phones delivering a reading each time they
// connect, and new phones pairing from a fresh code, one after the other.
class Honest {
 public:
  explicit Honest(CompanionApp& c) : c_(c), port_(c.port()) {
    for (int i = 0; i < 4; ++i) keys_.push_back(c.provision("honest-" + std::to_string(i)));
  }

  // Connects, authenticates, sends one reading; true once it is stored.
  void reading() {
    ++readings.tried;
    const int n = readings.tried;
    const std::string client = "honest-" + std::to_string(n % 4);
    Phone p(port_, "127.0.0.1", kHonest);
    if (!p.connected() || !authed(p.authenticate(client, "Phone", keys_[n % 4]))) return;
    const std::string session = "honest-" + std::to_string(n);
    p.send(Json{{"type", "hrv_result"}, {"session_id", session}, {"phase", "post"}, {"rmssd_ms", 40 + n % 20},
                {"sample_count", 60}, {"status", "ok"}});
    const bool stored = wait_until(
        [&] {
          for (const auto& r : c_.stores().history->load().readings)
            if (r.session_id == session) return r.post.has_value();
          return false;
        },
        10000);
    if (stored) ++readings.ok;
  }

  // A fresh code, and a new phone that pairs with it.
  void pairing() {
    ++pairings.tried;
    const std::string client = "new-" + std::to_string(pairings.tried);
    Json payload = c_.start_pairing();
    if (!payload.is_object()) return;
    Phone p(port_, "127.0.0.1", kHonest);
    if (!p.connected()) return;
    Json answer = p.authenticate(client, "New phone", testing::unhex(payload["secret_hex"]),
                                 payload["pairing_id"].get<std::string>());
    if (!authed(answer)) return;
    for (const auto& d : c_.stores().devices->load().devices)
      if (d.client_id == client) {
        ++pairings.ok;
        return;
      }
  }

  // One pairing for every five readings.
  void step() {
    if ((readings.tried + pairings.tried) % 6 == 5)
      pairing();
    else
      reading();
  }

  Tally readings, pairings;

 private:
  CompanionApp& c_;
  std::uint16_t port_;
  std::vector<std::vector<std::uint8_t>> keys_;
};

// How the desktop ended the sessions it ended, by the start of the reason.
std::map<std::string, std::size_t> endings(const std::string& log) {
  std::map<std::string, std::size_t> out;
  const std::string mark = " ended: ";
  for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    std::size_t from = at + mark.size();
    std::string reason = log.substr(from, log.find('\n', from) - from);
    for (const char* cut : {" (", ": "})
      if (auto p = reason.find(cut); p != std::string::npos) reason.resize(p);
    ++out[reason];
  }
  return out;
}

void report(const char* title, const Honest& h, const Attacker& a, double seconds, std::size_t fds_before,
            std::size_t fds_after, std::size_t rss_before, std::size_t rss_after, const std::string& log) {
  std::printf("%s (%.1f s)\n", title, seconds);
  std::printf("  honest readings: %d of %d (%.1f %%)\n", h.readings.ok, h.readings.tried, h.readings.share());
  std::printf("  honest pairings: %d of %d (%.1f %%)\n", h.pairings.ok, h.pairings.tried, h.pairings.share());
  std::printf("  hostile connections opened: %zu, ended by the desktop:", a.opened());
  auto ended = a.ended_by_desktop();
  for (int k = 0; k < Attacker::kKinds; ++k)
    if (ended[k]) std::printf(" %s %zu,", Attacker::name(static_cast<Attacker::Kind>(k)), ended[k]);
  std::printf(" connect failures %zu\n", a.connect_failures());
  std::printf("  sessions ended by the desktop, by reason:\n");
  for (const auto& [reason, n] : endings(log)) std::printf("    %6zu  %s\n", n, reason.c_str());
  std::printf("  descriptors %zu before, %zu after; RSS %zu KiB before, %zu KiB after\n", fds_before, fds_after,
              rss_before, rss_after);
  std::fflush(stdout);
}

class UnderAttack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VELMOA_NETNS_DIR"))
      GTEST_FAIL() << "runs only in the namespace of scripts/with-avahi-netns.sh (the attackers need their own "
                      "loopback addresses)";
    c.provision("seed");  // a paired phone: the listener starts at launch
    c.start();
    ASSERT_TRUE(c.wait_running());
  }

  // Runs the honest side until `done` and at least `min_steps` steps, then
  // checks the shares and that the descriptors go back.
  void honest_until(const char* title, Attacker& a, const std::function<bool()>& done, int min_steps,
                    std::size_t fds_before, std::size_t rss_before) {
    Honest h(c);
    const auto t0 = Clock::now();
    while ((h.readings.tried + h.pairings.tried < min_steps || !done()) && Clock::now() - t0 < 90s) h.step();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    a.stop();
    // Everything the attack opened is closed again on the desktop's side.
    wait_until([&] { return open_descriptors() <= fds_before; }, 20000);
    const std::size_t fds_after = open_descriptors();
    report(title, h, a, seconds, fds_before, fds_after, rss_before, rss_kib(), tap.text());
    EXPECT_GE(h.readings.share(), 99.0);
    EXPECT_GE(h.pairings.share(), 99.0);
    EXPECT_LE(fds_after, fds_before);
    EXPECT_LT(rss_kib(), rss_before + 64 * 1024);
  }

  TempHome home;
  StderrTap tap;  // the thousands of "ended" lines go here, summed up in the report
  CompanionApp c;
};

TEST_F(UnderAttack, SlowlorisConnectionsLeavePhonesTheirWay) {
  const std::size_t fds_before = open_descriptors(), rss_before = rss_kib();
  // 32 connections that each send a byte of an identify every second (well
  // within the silence allowed), reopened whenever one is closed.
  Attacker a({kAttacker, "127.0.0.1", c.port(), {Attacker::Slowloris}, 32, 0, 1000ms});
  ASSERT_TRUE(wait_until([&] { return a.opened() >= 32; }, 10000));
  ASSERT_TRUE(wait_until([&] { return c.sync->inner->handshakes.size() >= 4; }, 10000));
  honest_until("32 slowloris connections", a, [] { return true; }, 240, fds_before, rss_before);
}

TEST_F(UnderAttack, AFewThousandHostileConnectionsLeavePhonesTheirWay) {
  const std::size_t fds_before = open_descriptors(), rss_before = rss_kib();
  std::vector<Attacker::Kind> kinds;
  for (int k = 0; k < Attacker::kKinds; ++k) kinds.push_back(static_cast<Attacker::Kind>(k));
  Attacker a({kAttacker, "127.0.0.1", c.port(), kinds, 64, 10000, 200ms});
  ASSERT_TRUE(wait_until([&] { return a.opened() >= 64; }, 10000));
  // Until the last of them is opened (the last idle and slowloris ones then
  // wait for newcomers that no longer come).
  honest_until("10,000 mixed hostile connections", a, [&] { return a.opened() >= 10000; }, 120, fds_before,
               rss_before);
  EXPECT_GE(a.opened(), 10000u);
}

}  // namespace
}  // namespace velmoa::companion_sync
