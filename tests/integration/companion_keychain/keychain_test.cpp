// The keychain module against gnome-keyring on a private session bus.
#include <gtest/gtest.h>

#include <cstdio>

#include "companion_phone.h"
#include "companion_sync/paired_devices.h"
#include "companion_sync/secret_store.h"
#include "platform/linux/secret_service_keychain.h"
#include "support/run_command.h"
#include "support/temp_home.h"

namespace velmoa::companion_sync {
namespace {

using testing::CompanionApp;
using testing::Phone;
using testing::TempHome;

// Returns what the command printed, which the count below parses.
std::string run(const std::string& cmd) { return velmoa::testing::run_command(cmd); }

// How many items the Secret Service holds for the account.
int items_for(const std::string& account) {
  // The account goes inside single quotes so that an id with a space, such as "my phone.2", stays
  // one argument to secret-tool.
  std::string out = run("secret-tool search --all service " + std::string(secret_store::kService) + " account '" + account +
                        "' 2>/dev/null");
  int n = 0;
  // Counts the item headers, which are the lines starting with "[/": each one after a newline,
  // plus the first line if it is one. For example, "[/a]\n...\n[/b]" counts 1 + 1 = 2.
  for (auto p = out.find("\n[/"); p != std::string::npos; p = out.find("\n[/", p + 1)) ++n;
  if (out.rfind("[/", 0) == 0) ++n;
  return n;
}

// Loading before anything is stored succeeds with no value, and a second store replaces the item
// instead of adding one.
TEST(SecretServiceKeychain, StoreUpdateLoadDelete) {
  platform::linux_impl::SecretServiceKeychain kc;
  // The first value has zero bytes at the start and in the middle, and the second has a different
  // length, so a value that was truncated or not replaced would show.
  const std::vector<std::uint8_t> first{0x00, 0xff, 0x10, 0x00, 0x80}, second(32, 0xab);

  auto none = secret_store::load_secret(&kc, "A1B2");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none.value().has_value());

  ASSERT_TRUE(secret_store::store_secret(&kc, "A1B2", first).ok());
  EXPECT_EQ(*secret_store::load_secret(&kc, "A1B2").value(), first);  // binary, zero bytes kept
  Status again = secret_store::store_secret(&kc, "A1B2", second);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*secret_store::load_secret(&kc, "A1B2").value(), second);
  // The item's account is the client id with "client." in front of it.
  EXPECT_EQ(items_for("client.A1B2"), 1);

  ASSERT_TRUE(secret_store::store_secret(&kc, "my phone.2", first).ok());
  EXPECT_EQ(items_for("client.my phone.2"), 1);  // the id goes into the account as it is

  ASSERT_TRUE(secret_store::delete_secret(&kc, "A1B2").ok());
  EXPECT_FALSE(secret_store::load_secret(&kc, "A1B2").value().has_value());
  EXPECT_TRUE(secret_store::delete_secret(&kc, "A1B2").ok());  // nothing there any more: still fine
  EXPECT_EQ(items_for("client.A1B2"), 0);
  // Deleting one id leaves the secret of the other id in place.
  EXPECT_EQ(*secret_store::load_secret(&kc, "my phone.2").value(), first);
}

// The secret that pairing saves is read back through a keychain object of the test's own, then
// used for a login without a pairing id; unpairing removes it.
TEST(SecretServiceKeychain, PairingStoresTheSecretThatTheNextLoginUses) {
  TempHome home;
  CompanionApp c;
  c.real_keychain = std::make_shared<platform::linux_impl::SecretServiceKeychain>();
  c.start();
  Json payload = c.start_pairing();
  ASSERT_TRUE(payload.is_object());
  const auto secret = testing::unhex(payload["secret_hex"]);
  {
    Phone p(payload["port"].get<std::uint16_t>());
    ASSERT_EQ(p.authenticate("K-1", "Keyring phone", secret, payload["pairing_id"].get<std::string>())["type"], "authed");
  }
  // A separate instance, so the secret comes from the Secret Service itself and not from the app's
  // object.
  platform::linux_impl::SecretServiceKeychain kc;
  EXPECT_EQ(*secret_store::load_secret(&kc, "K-1").value(), secret);
  {
    Phone p(c.port());
    EXPECT_EQ(p.authenticate("K-1", "Keyring phone", secret)["type"], "authed");
  }
  EXPECT_EQ(c.call("companion_unpair", {{"clientId", "K-1"}}).value, nullptr);
  EXPECT_FALSE(secret_store::load_secret(&kc, "K-1").value().has_value());
  Phone p(c.port());
  // After unpairing, the identify is still answered with "hello", and the message after it gives
  // "not paired" as the reason.
  EXPECT_EQ(p.identify("K-1", "Keyring phone")["type"], "hello");
  EXPECT_EQ(p.read_json()["reason"], "not paired");
}

// Needs no Secret Service on the bus. Each operation's error starts with its own prefix, and the
// load error carries more text after the prefix.
TEST(SecretServiceKeychain, WithoutServiceEveryCallFailsWithItsPrefix) {
  platform::linux_impl::SecretServiceKeychain kc;
  auto load = secret_store::load_secret(&kc, "x");
  ASSERT_FALSE(load.ok());
  EXPECT_EQ(load.error().rfind("keychain load: ", 0), 0u) << load.error();
  EXPECT_GT(load.error().size(), std::string("keychain load: ").size());
  EXPECT_EQ(secret_store::store_secret(&kc, "x", {1}).error().rfind("keychain store: ", 0), 0u);
  EXPECT_EQ(secret_store::delete_secret(&kc, "x").error().rfind("keychain delete: ", 0), 0u);
}

}  // namespace
}  // namespace velmoa::companion_sync
