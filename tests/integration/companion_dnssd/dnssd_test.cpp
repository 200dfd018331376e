// The listener as a phone on the network finds it: advertised by Avahi,
// browsed and resolved, then reached at the resolved address. Runs inside the
// namespace that scripts/with-avahi-netns.sh makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "support/run_command.h"
#include "companion_phone.h"
#include "platform/linux/avahi_dns_sd.h"
#include "support/temp_home.h"

namespace velmoa::companion_sync {
namespace {

using testing::CompanionApp;
using testing::Phone;
using testing::TempHome;

std::string run(const std::string& cmd) { return velmoa::testing::run_command(cmd); }

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  if (!s.empty() && s.back() == sep) out.push_back("");
  return out;
}

// avahi-browse writes bytes of names as \DDD (decimal) in its parsable form.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 3)));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The resolved entries of the service type, as avahi-browse reports them:
// name, host, address, port, TXT.
std::vector<std::vector<std::string>> browse() {
  std::vector<std::vector<std::string>> found;
  std::istringstream lines(run("avahi-browse --resolve --parsable --terminate _velmoa._tcp 2>/dev/null"));
  std::string line;
  while (std::getline(lines, line)) {
    auto f = split(line, ';');
    if (f.size() >= 10 && f[0] == "=") found.push_back({unescape(f[3]), f[6], f[7], f[8], f[9]});
  }
  return found;
}

CompanionApp& with_avahi(CompanionApp& c) {
  c.real_dns_sd = std::make_shared<platform::linux_impl::AvahiDnsSd>();
  c.system_network = true;  // every interface of this namespace: only lo
  return c;
}

TEST(NoRoute, WithoutARouteThereIsNoAddressToAdvertise) {
  TempHome home;
  EXPECT_EQ(service::local_ipv4(), std::nullopt);
  CompanionApp c;
  with_avahi(c).start();
  EXPECT_EQ(c.call("companion_start_pairing").error_text(), "no local IPv4 detected");
  EXPECT_EQ(c.status()["running"], false);
}

TEST(NoDaemon, WithoutAvahiTheResponderCannotBeCreated) {
  TempHome home;
  EXPECT_EQ(service::local_ipv4(), "127.0.0.1");
  CompanionApp c;
  with_avahi(c).start();
  EXPECT_EQ(c.call("companion_start_pairing").error_text(), "mdns daemon: Daemon not running");
  EXPECT_EQ(c.status()["running"], false);
}

TEST(Advertised, BrowsedResolvedAndReachable) {
  TempHome home;
  CompanionApp c;
  with_avahi(c).start();
  auto answer = c.call("companion_start_pairing");
  ASSERT_TRUE(answer.ok) << answer.error_text();
  Json payload = Json::parse(testing::base64url_decode(answer.value["payload_b64"]));
  EXPECT_EQ(payload["host"], "127.0.0.1");
  const std::string port = std::to_string(payload["port"].get<int>());

  std::vector<std::vector<std::string>> found;
  ASSERT_TRUE(testing::wait_until([&] {
    found = browse();
    return !found.empty();
  }, 20000));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (std::vector<std::string>{"Velmoa", "velmoa-mac.local", "127.0.0.1", port, ""}));
  std::string resolved = run("avahi-resolve --name -4 velmoa-mac.local 2>/dev/null");
  EXPECT_EQ(resolved, "velmoa-mac.local\t127.0.0.1\n");

  // A phone that found the desktop this way pairs with it.
  Phone p(static_cast<std::uint16_t>(std::stoi(found[0][3])), found[0][2]);
  EXPECT_EQ(p.authenticate("net-phone", "Net", testing::unhex(payload["secret_hex"]),
                           payload["pairing_id"].get<std::string>())["type"],
            "authed");
}

TEST(Advertised, ASecondDesktopOnTheSameNetworkTakesTheNextNames) {
  TempHome home;
  // The previous desktop's goodbye has to be through first.
  ASSERT_TRUE(testing::wait_until([] { return browse().empty(); }, 20000));
  CompanionApp a, b;
  with_avahi(a).start();
  with_avahi(b).start();
  ASSERT_TRUE(a.call("companion_start_pairing").ok);
  ASSERT_TRUE(b.call("companion_start_pairing").ok);
  std::vector<std::vector<std::string>> found;
  ASSERT_TRUE(testing::wait_until([&] {
    found = browse();
    return found.size() == 2;
  }, 20000));
  // Both on this one host: the instance name moves on, the host keeps its
  // name and address; each entry leads to its own listener.
  std::set<std::string> names, ports;
  for (const auto& f : found) {
    names.insert(f[0]);
    ports.insert(f[3]);
    EXPECT_EQ(f[1], "velmoa-mac.local");
    EXPECT_EQ(f[2], "127.0.0.1");
  }
  EXPECT_EQ(names, (std::set<std::string>{"Velmoa", "Velmoa #2"}));
  EXPECT_EQ(ports, (std::set<std::string>{std::to_string(a.port()), std::to_string(b.port())}));
}

// Phones find the desktop again after the daemon restarted, without the
// program restarting.
TEST(Restarted, TheServiceIsAdvertisedAgainWhenTheDaemonComesBack) {
  TempHome home;
  const char* restart = std::getenv("VELMOA_AVAHI_RESTART");
  ASSERT_NE(restart, nullptr) << "run inside scripts/with-avahi-netns.sh";
  CompanionApp c;
  with_avahi(c).start();
  auto answer = c.call("companion_start_pairing");
  ASSERT_TRUE(answer.ok) << answer.error_text();
  const std::string port = std::to_string(c.port());
  auto advertised = [&] {
    auto found = browse();
    return found.size() == 1 && found[0][0] == "Velmoa" && found[0][3] == port;
  };
  ASSERT_TRUE(testing::wait_until(advertised, 20000));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("restart " + std::to_string(round + 1));
    run(std::string(restart) + " >/dev/null");
    EXPECT_TRUE(testing::wait_until(advertised, 30000));
  }
  EXPECT_EQ(c.status()["port"], c.port());  // the same listener all along
}

}  // namespace
}  // namespace velmoa::companion_sync
