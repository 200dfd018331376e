/*
 * Checks how the computer's display name is read and how DNS-SD service descriptions are
 * validated. pretty_hostname parses machine-info text, and HostComputerName reads a file and falls
 * back to the host name. describe_service accepts one good description and rejects single-field
 * changes to it.
 */
#include <gtest/gtest.h>

#include "platform/dns_sd.h"
#include "platform/linux/host_computer_name.h"
#include "support/temp_home.h"

namespace velmoa::platform {
namespace {

TEST(CompanionPlatform, PrettyHostNameFromMachineInfo) {
  struct Case {
    const char* text;
    std::optional<std::string> name;
  };
  // Double and single quotes are stripped, a backslash-escaped space becomes a space, and an empty
  // value or a missing key gives no name.
  const Case cases[] = {
      {"PRETTY_HOSTNAME=Studio\n", "Studio"},
      {"# comment\nCHASSIS=laptop\nPRETTY_HOSTNAME=\"Ann's Desk\"\n", "Ann's Desk"},
      {"PRETTY_HOSTNAME='Lab \"7\"'\n", "Lab \"7\""},
      {"PRETTY_HOSTNAME=Big\\ Box\n", "Big Box"},
      {"PRETTY_HOSTNAME=\n", std::nullopt},
      {"CHASSIS=desktop\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(linux_impl::pretty_hostname(c.text), c.name) << c.text;

  testing::TempHome home;
  home.write("machine-info", "PRETTY_HOSTNAME=\"  Studio \"\n");
  // Spaces inside the quotes are kept as written.
  EXPECT_EQ(linux_impl::HostComputerName(home.app_dir() / "machine-info").computer_name(), "  Studio ");
  // Without a pretty name, the host name.
  auto fallback = linux_impl::HostComputerName(home.app_dir() / "missing").computer_name();
  ASSERT_TRUE(fallback.has_value());
  // Without the file, the host name is used, and it must not be empty.
  EXPECT_FALSE(fallback->empty());
}

TEST(CompanionPlatform, ServiceDescriptionsAreChecked) {
  EXPECT_TRUE(describe_service("Velmoa", "_velmoa._tcp.local.", "velmoa-mac.local.", "192.168.1.20", 53422).ok());
  struct Case {
    const char* type;
    const char* host;
    const char* ip;
    std::uint16_t port;
  };
  // Each case breaks one field: no ".local." suffix, no leading underscore, a protocol label other
  // than _tcp, a host outside .local., an IPv6 address, or port 0.
  const Case bad[] = {
      {"_velmoa._tcp", "velmoa-mac.local.", "10.0.0.1", 1},       {"velmoa._tcp.local.", "velmoa-mac.local.", "10.0.0.1", 1},
      {"_velmoa._xyz.local.", "velmoa-mac.local.", "10.0.0.1", 1}, {"_velmoa._tcp.local.", "velmoa-mac", "10.0.0.1", 1},
      {"_velmoa._tcp.local.", "velmoa-mac.local.", "fe80::1", 1},  {"_velmoa._tcp.local.", "velmoa-mac.local.", "10.0.0.1", 0},
  };
  for (const auto& c : bad) EXPECT_FALSE(describe_service("Velmoa", c.type, c.host, c.ip, c.port).ok()) << c.type << c.host;
  // An empty instance name is rejected too.
  EXPECT_FALSE(describe_service("", "_velmoa._tcp.local.", "velmoa-mac.local.", "10.0.0.1", 1).ok());
}

}  // namespace
}  // namespace velmoa::platform
