// The companion service end to end on loopback: scripted phones against the
// listener, the page's companion commands, and the status event.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "companion_phone.h"
#include "companion_sync/companion_sync.h"
#include "companion_sync/history.h"
#include "companion_sync/paired_devices.h"
#include "companion_sync/queue.h"
#include "config/config.h"
#include "support/temp_home.h"

namespace velmoa::companion_sync {
namespace {

namespace mi = service;
using testing::CompanionApp;
using testing::Phone;
using testing::StderrTap;
using testing::TempHome;
using testing::wait_until;

// HOSTNAME decides the server name; the tests set it themselves.
class ScopedEnv {
 public:
  // Saves any previous value before changing the variable, so the destructor can put it back. A
  // null value unsets the variable instead of setting it empty.
  ScopedEnv(const char* key, const char* value) : key_(key) {
    if (const char* old = std::getenv(key)) old_ = old;
    if (value)
      setenv(key, value, 1);
    else
      unsetenv(key);
  }
  // Restores the saved value, or unsets the variable if it was unset before, so HOSTNAME does not
  // leak into later tests.
  ~ScopedEnv() {
    if (old_)
      setenv(key_, old_->c_str(), 1);
    else
      unsetenv(key_);
  }

 private:
  // Only the pointer is kept, so the key text must outlive this object; the string literals used
  // here do.
  const char* key_;
  // Empty means the variable was unset when this object was made.
  std::optional<std::string> old_;
};

// "type" or "auth_failed:<reason>"
std::string shape(const Json& j) {
  // A line that does not parse to a JSON object is reported as "?" rather than throwing.
  if (!j.is_object()) return "?";
  std::string t = j.value("type", "");
  // Appending the reason lets a test compare a whole failure as one string, for example
  // "auth_failed:bad hmac".
  if (t == "auth_failed") t += ":" + j.value("reason", "");
  return t;
}

// Collects the shape of every remaining line until read_line returns none, and so records whatever
// the desktop sent before closing.
std::vector<std::string> rest(Phone& p) {
  std::vector<std::string> out;
  while (auto l = p.read_line()) out.push_back(shape(Json::parse(*l, nullptr, false)));
  return out;
}

// Builds the stderr text logged when a session ends. Callers add "\n" unless they only know the
// start of the reason.
std::string ended(const Phone& p, const std::string& text) {
  return "[companion_sync] peer " + p.address() + " ended: " + text;
}

// Takes the sync handle by value, so the coroutine frame holds its own copy after the caller's
// statement is over.
asio::awaitable<Status> start_listener(mi::CompanionSync s) { co_return co_await s.ensure_listener_started(); }

// A pending pairing made as if `age` ago; its id.
std::string pairing_made(CompanionApp& c, std::chrono::milliseconds age) {
  mi::CompanionSync s = *c.sync;
  // The lambda captures copies of s and age, so it does not depend on the caller's stack while it
  // runs on the app's executor.
  return c.run<std::string>([s, age]() -> asio::awaitable<std::string> {
    // The guard holds the inner lock across the start call, so the pairing is made like one made
    // by the service itself.
    auto g = co_await s.inner->inner.lock();
    // Backdating the creation time by age makes a pairing that is already part-way through, or
    // past, its lifetime without waiting. An age of 400 ms reports 89 seconds remaining, and 91 or
    // 95 seconds count as expired.
    co_return g->pairing.start("sid", "name", "127.0.0.1", 1, pairing::MonoClock::now() - age).pairing_id;
  });
}

TEST(CompanionStart, ServerIdNameAndTheFirstStatus) {
  TempHome home;
  // With HOSTNAME unset, the server name comes from the test app's computer name, which the status
  // below expects to be "Test Desk".
  ScopedEnv no_hostname("HOSTNAME", nullptr);
  std::string id;
  {
    CompanionApp c;
    c.start();
    // The server id is written to the settings on the first start, before any status is asked for.
    auto saved = config::Settings::resolve().load().companion_server_id;
    ASSERT_TRUE(saved.has_value());
    id = *saved;
    // Lowercase UUID layout with version digit 4 and a variant digit of 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    auto st = c.call("companion_status");
    ASSERT_TRUE(st.ok);
    mi::CompanionSync s = *c.sync;
    auto status = c.run<mi::CompanionStatus>([s] { return s.status(); });
    EXPECT_EQ(dump_compact(mi::to_json(status)),
              R"({"running":false,"server_name":"Test Desk","host":null,"port":null,"paired_devices":[],)"
              R"("pairing_active":false,"pairing_seconds_remaining":null})");
    // The command's wire text must match to_json dumped compactly, so the page receives the keys
    // in the same order.
    EXPECT_EQ(st.wire_text(), dump_compact(mi::to_json(status)));  // the page gets the keys in this order
    EXPECT_EQ(c.dns->opened(), 0u);  // no paired phone: no listener at launch
  }
  // A second app on the same home directory must reuse the saved id rather than make a new one.
  CompanionApp again;
  again.start();
  EXPECT_EQ(config::Settings::resolve().load().companion_server_id, id);
}

// The first argument (HOSTNAME's value) wins whenever it is present and valid, even empty or with
// spaces, and is not trimmed. If it is null or not valid UTF-8, the computer name is used,
// trimmed. A blank, missing or invalid computer name, or none at all, gives the fixed default.
TEST(CompanionStart, ServerNameRules) {
  testing::FixedComputerName studio("  Studio\n"), blank(" \t\n"), none(std::nullopt),
      bad(std::string("\xff"));
  EXPECT_EQ(mi::server_name_from("", &studio), "");
  EXPECT_EQ(mi::server_name_from(" Lab ", &studio), " Lab ");
  EXPECT_EQ(mi::server_name_from(nullptr, &studio), "Studio");
  EXPECT_EQ(mi::server_name_from("\xff", &studio), "Studio");
  EXPECT_EQ(mi::server_name_from(nullptr, &blank), "Velmoa Mac");
  EXPECT_EQ(mi::server_name_from(nullptr, &none), "Velmoa Mac");
  EXPECT_EQ(mi::server_name_from(nullptr, &bad), "Velmoa Mac");
  EXPECT_EQ(mi::server_name_from(nullptr, nullptr), "Velmoa Mac");
}

TEST(CompanionStart, PairingTimeInTheStatus) {
  TempHome home;
  CompanionApp c;
  c.start();
  pairing_made(c, std::chrono::milliseconds(400));
  auto st = c.status();
  EXPECT_EQ(st["pairing_active"], true);
  EXPECT_EQ(st["pairing_seconds_remaining"], 89);
  // Cancelling first means the next backdated pairing is made with no other pairing pending.
  c.call("companion_cancel_pairing");
  pairing_made(c, std::chrono::seconds(95));  // expired, not purged yet
  st = c.status();
  EXPECT_EQ(st["pairing_active"], true);
  // An expired pairing that has not been purged still reads as active, with the remaining seconds
  // at 0 rather than negative.
  EXPECT_EQ(st["pairing_seconds_remaining"], 0);
}

TEST(CompanionListener, OverlappingStartsEndWithOneListenerAndOneAdvertisement) {
  TempHome home;
  StderrTap tap;
  CompanionApp c;
  c.start();
  mi::CompanionSync s = *c.sync;
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  // Four threads race ensure_listener_started through the app's runner. All must succeed while
  // only one listener, one mDNS responder and one registration come to exist.
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] { ok += c.run<Status>([s] { return start_listener(s); }).ok() ? 1 : 0; });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(c.dns->opened(), 1u);
  auto reg = c.dns->registered();
  ASSERT_EQ(reg.size(), 1u);
  auto st = c.status();
  EXPECT_EQ(st["running"], true);
  EXPECT_EQ(st["host"], "127.0.0.1");
  // The registration uses fixed instance, service type and host names. Its address and port match
  // what the status reports.
  EXPECT_EQ(reg[0].instance_name, "Velmoa");
  EXPECT_EQ(reg[0].service_type, "_velmoa._tcp.local.");
  EXPECT_EQ(reg[0].host_name, "velmoa-mac.local.");
  EXPECT_EQ(reg[0].ipv4, "127.0.0.1");
  EXPECT_EQ(reg[0].port, st["port"].get<std::uint16_t>());
  // Only the start that actually brought the listener up emits an event and logs the "listener up"
  // line, so the count is 1 rather than 4.
  EXPECT_EQ(c.events(), 1u);
  EXPECT_EQ(tap.count("[companion_sync] listener up on 127.0.0.1:" + std::to_string(reg[0].port) + "\n"), 1u);

  // Once running, a start changes nothing and says nothing.
  EXPECT_TRUE(c.run<Status>([s] { return start_listener(s); }).ok());
  EXPECT_EQ(c.events(), 1u);
  EXPECT_EQ(c.port(), reg[0].port);
}

// The listen address has an octet of 999, so it cannot be bound. An advertised address is still
// returned, so the failure comes from the bind and not from address detection.
class BadBind : public platform::LocalNetwork {
 public:
  std::string listen_address() override { return "127.0.0.999"; }
  std::optional<std::string> advertised_ipv4() override { return "127.0.0.1"; }
};

// Each failed start reports its own text to the page and leaves the listener stopped. After an
// mDNS registration failure the responder opened for that attempt is released and no event is
// emitted. Clearing the injected failure lets the next start succeed, so no failed attempt leaves
// half-started state behind.
TEST(CompanionListener, FailedStartsLeaveItStoppedWithTheirText) {
  TempHome home;
  {
    // Constructed with no address, so starting pairing fails at address detection.
    CompanionApp c(std::nullopt);  // no usable address
    c.start();
    EXPECT_EQ(c.call("companion_start_pairing").error_text(), "no local IPv4 detected");
    EXPECT_EQ(c.status()["running"], false);
  }
  {
    CompanionApp c;
    c.start(std::make_shared<BadBind>());
    // The text after "bind: " comes from the system, so only the prefix is checked.
    EXPECT_EQ(c.call("companion_start_pairing").error_text().rfind("bind: ", 0), 0u);
  }
  CompanionApp c;
  c.start();
  c.dns->fail_open("Daemon not running");
  EXPECT_EQ(c.call("companion_start_pairing").error_text(), "mdns daemon: Daemon not running");
  // The open failure is cleared before the register failure is injected, so the second call gets
  // past opening and fails only at registration.
  c.dns->fail_open(std::nullopt);
  c.dns->fail_register("Local name collision");
  EXPECT_EQ(c.call("companion_start_pairing").error_text(), "mdns register: Local name collision");
  EXPECT_EQ(c.dns->alive(), 0u);  // the failed attempt's responder is released
  EXPECT_EQ(c.status()["running"], false);
  EXPECT_EQ(c.events(), 0u);
  c.dns->fail_register(std::nullopt);
  EXPECT_TRUE(c.call("companion_start_pairing").ok);
  EXPECT_EQ(c.status()["running"], true);
}

TEST(CompanionListener, StartsAtLaunchWhenAPhoneIsPaired) {
  TempHome home;
  StderrTap tap;
  {
    CompanionApp c;
    // Provisioning a paired phone before start is what triggers the automatic start of the
    // listener at launch.
    c.provision("P1");
    c.start();
    // The automatic start runs asynchronously, so both the running flag and the event are waited
    // for rather than read at once.
    EXPECT_TRUE(wait_until([&] { return c.status()["running"] == true; }));
    EXPECT_TRUE(c.wait_events(1));
  }
  CompanionApp c(std::nullopt);
  c.start();
  // A failed automatic start is only logged. The app still starts and the listener stays stopped.
  EXPECT_TRUE(tap.wait_for("[companion_sync] auto-start listener failed: no local IPv4 detected\n"));
  EXPECT_EQ(c.status()["running"], false);
}

// Connections that never authenticate must not keep the paired phones out:
// one address holds only its share of the places, and a newcomer is never
// refused; the connection that has waited longest makes room for it.
TEST(CompanionListener, ConnectionsNotYetAuthenticatedMakeRoomForNewcomers) {
  TempHome home;
  StderrTap tap;
  CompanionApp c;
  // At most 4 connections in total may be waiting to authenticate, and at most 2 from one address.
  c.limits.unauthenticated = 4;
  c.limits.unauthenticated_per_address = 2;
  c.limits.silence = std::chrono::minutes(5);  // only the numbers are looked at here
  const auto key = c.provision("P1");
  c.start();
  ASSERT_TRUE(c.wait_running());
  const std::uint16_t port = c.port();
  // The handshake table holds the connections that are still waiting to authenticate. Its size and
  // per-address counts are what the waits below watch.
  auto& table = c.sync->inner->handshakes;
  // Each one connects once the one before holds its place, so "oldest" is
  // the order of the list.
  auto connect_from = [&](const std::string& source, std::size_t places_after) {
    // Each phone connects to the listener from its own source address on the loopback network, so
    // the per-address counting can be exercised on one machine.
    auto p = std::make_unique<Phone>(port, "127.0.0.1", source);
    // Waiting for the table to reach the expected size registers each connection before the next
    // one connects. That makes "oldest" follow the order of connection.
    EXPECT_TRUE(wait_until([&] { return table.size() == places_after; })) << source;
    return p;
  };
  const std::string room = "closed to make room for a newer connection (";

  // One address: its third connection pushes out its first, idle or half way
  // through the handshake alike; the others stay.
  auto a1 = std::make_unique<Phone>(port, "127.0.0.1", "127.0.0.2");
  // a1 gets through hello and challenge before stalling, showing that a connection half-way
  // through the handshake still counts as waiting.
  EXPECT_EQ(shape(a1->identify("P1", "x")), "hello");
  EXPECT_EQ(shape(a1->read_json()), "challenge");
  ASSERT_TRUE(wait_until([&] { return table.size() == 1; }));
  auto a2 = connect_from("127.0.0.2", 2);
  // a3 is the third connection from 127.0.0.2. The limit of 2 per address pushes out a1, the
  // oldest from that address, so the table stays at 2.
  auto a3 = connect_from("127.0.0.2", 2);
  EXPECT_TRUE(a1->closed_by_desktop());
  // The log gives the reason with the per-address count that caused it.
  EXPECT_TRUE(tap.wait_for(ended(*a1, room + "2 connections from 127.0.0.2 have not authenticated yet)\n")));
  EXPECT_EQ(table.count_from(asio::ip::make_address("127.0.0.2")), 2u);

  // The table full with four: a paired phone from elsewhere still pairs; the
  // oldest of all (a2) made room for it.
  auto b1 = connect_from("127.0.0.4", 3);
  // b1 and b2 come from other addresses and fill the table to its limit of 4.
  auto b2 = connect_from("127.0.0.5", 4);
  {
    Phone paired(port, "127.0.0.1", "127.0.0.3");
    // The paired phone's connection is a fifth waiting one, so the oldest of all, a2, is closed to
    // make room, and the paired phone still authenticates.
    EXPECT_EQ(shape(paired.authenticate("P1", "x", key)), "authed");
    EXPECT_TRUE(a2->closed_by_desktop());
    // This time the total limit is what was hit, so the reason gives the total count with no
    // address.
    EXPECT_TRUE(tap.wait_for(ended(*a2, room + "4 connections have not authenticated yet)\n")));
    EXPECT_TRUE(wait_until([&] { return table.size() == 3; }));  // a3, b1, b2: the phone holds none

    // Authenticated, it is no longer in the table: more newcomers turn over
    // the waiting ones and leave it connected.
    std::vector<std::unique_ptr<Phone>> flood;
    // Three waiting connections plus five newcomers make 8 for 4 places. The four oldest go: a3,
    // b1, b2 and the first of the flood. The table ends at 4 each time.
    for (const char* source : {"127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9", "127.0.0.10"})
      flood.push_back(connect_from(source, 4));
    for (Phone* gone : {a3.get(), b1.get(), b2.get()}) EXPECT_TRUE(gone->closed_by_desktop());
    const auto before = c.events();
    // The authenticated phone, untouched by the turnover, can still deliver a reading.
    EXPECT_TRUE(paired.send(R"({"type":"hrv_result","session_id":"s","phase":"post","sample_count":1,"status":"ok"})"));
    EXPECT_TRUE(c.wait_events(before + 1));
    // The event may be the one of its own authentication, which can follow
    // "authed": the reading is stored soon after.
    EXPECT_TRUE(wait_until([&] { return c.stores().history->load().readings.size() == 1u; }));
    EXPECT_EQ(c.stores().history->load().readings.size(), 1u);
  }
  // No connection was ever refused outright; room was always made by closing an older one.
  EXPECT_FALSE(tap.has("refused"));
}

// Sends the line a few bytes at a time with a pause between them.
void send_slowly(Phone& p, const std::string& line, std::size_t chunk, std::chrono::milliseconds pause) {
  const std::string bytes = line + "\n";
  for (std::size_t off = 0; off < bytes.size(); off += chunk) {
    if (off) std::this_thread::sleep_for(pause);
    ASSERT_TRUE(p.send_raw(bytes.substr(off, chunk)));
  }
}

TEST(CompanionListener, HandshakesAreBoundedInTimeWhileSlowPhonesStillPair) {
  TempHome home;
  StderrTap tap;
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  {
    CompanionApp c;
    // A connection may stay silent for at most 600 ms during its handshake.
    c.limits.silence = 600ms;
    const auto key = c.provision("P1");
    c.start();
    ASSERT_TRUE(c.wait_running());
    const std::uint16_t port = c.port();

    // Silent from the start, or after a part of its identify, or after the
    // challenge: closed once it has said nothing for the allowed time.
    const auto t0 = Clock::now();
    // The three phones stall at different points: before sending anything, in the middle of a
    // line, and after receiving the challenge.
    Phone silent(port), halfway(port), challenged(port);
    // This partial line has no newline, so it never completes, and silence is measured even in the
    // middle of a line.
    ASSERT_TRUE(halfway.send_raw(R"({"type":"iden)"));
    EXPECT_EQ(shape(challenged.identify("P1", "x")), "hello");
    EXPECT_EQ(shape(challenged.read_json()), "challenge");
    for (Phone* p : {&silent, &halfway, &challenged}) {
      // The generous 20-second wait only bounds the test. The closure itself comes from the 600 ms
      // limit.
      EXPECT_TRUE(p->closed_by_desktop(20000));
      EXPECT_TRUE(tap.wait_for(ended(*p, "handshake timed out\n")));
    }
    // No phone may be closed before the silence limit has passed.
    EXPECT_GE(Clock::now() - t0, 600ms);

    // A slow phone that keeps sending (8 bytes every 100 ms: its handshake
    // takes several times the silence allowed) pairs all the same.
    Phone slow(port);
    // The identify line plus its newline is 71 bytes: 9 chunks of up to 8 bytes, with 8 pauses of
    // 100 ms, take about 800 ms. That exceeds the 600 ms silence limit, but no single gap passes
    // 100 ms, so the connection stays open.
    send_slowly(slow, R"({"type":"identify","protocol":2,"client_id":"P1","client_name":"Slow"})", 8, 100ms);
    EXPECT_EQ(shape(slow.read_json()), "hello");
    Json challenge = slow.read_json();
    ASSERT_EQ(shape(challenge), "challenge");
    send_slowly(slow, Json{{"type", "auth"}, {"hmac_hex", testing::phone_hmac(key, challenge["nonce_hex"])}}.dump(), 8,
                100ms);
    EXPECT_EQ(shape(slow.read_json()), "authed");
    // Authenticated, it may stay silent as long as it likes.
    EXPECT_FALSE(slow.read_line(1500).has_value());
    // The read ended because the phone's own 1500 ms wait ran out, not because the desktop closed
    // the connection.
    EXPECT_TRUE(slow.timed_out());
  }
  // A phone that never falls silent but never finishes is closed when the
  // whole handshake has taken too long.
  CompanionApp c;
  // A silence limit of one minute leaves the 1500 ms total handshake limit as the only one that
  // can fire.
  c.limits.silence = 1min;
  c.limits.handshake = 1500ms;
  c.provision("P1");
  c.start();
  ASSERT_TRUE(c.wait_running());
  Phone trickle(c.port());
  const auto t0 = Clock::now();
  // The open string value keeps the line unfinished, and each "x" sent below adds to it, so the
  // phone is never silent and never completes its identify.
  ASSERT_TRUE(trickle.send_raw(R"({"type":"identify","client_name":")"));
  bool closed = false;
  // Sends one byte about every 100 ms until the desktop closes, giving up after 30 seconds.
  while (!closed && Clock::now() - t0 < 30s) {
    (void)trickle.send_raw("x");
    closed = trickle.closed_by_desktop(100);
  }
  EXPECT_TRUE(closed);
  // The closure may not come before the 1500 ms handshake limit.
  EXPECT_GE(Clock::now() - t0, 1500ms);
  EXPECT_TRUE(tap.wait_for(ended(trickle, "handshake timed out\n")));
}

// --- the handshake ---

struct Ctx {
  CompanionApp& c;
  std::vector<std::uint8_t> key;  // the key of the paired phone "P1"
};

struct HandshakeCase {
  const char* name;
  std::function<std::vector<std::string>(Phone&, Ctx&)> script;  // the replies it read itself
  std::vector<std::string> replies;                                // all replies until the desktop closed
  std::string ended;                                               // the session's error text
  bool prefix = false;                                             // ended is only the start of it
};

// Sends identify with the given pairing id and reads the next reply. It only sends an auth line,
// built by answer from the nonce's hex text, if that reply is a challenge. It returns the shapes
// of the two replies it read.
std::vector<std::string> auth_with(Phone& p, const std::string& client, const std::optional<std::string>& pairing_id,
                                   const std::function<std::string(const std::string& nonce)>& answer) {
  std::vector<std::string> got{shape(p.identify(client, "Phone", pairing_id))};
  Json ch = p.read_json();
  got.push_back(shape(ch));
  if (ch.value("type", "") == "challenge") p.send(Json{{"type", "auth"}, {"hmac_hex", answer(ch["nonce_hex"])}});
  return got;
}

TEST(CompanionSession, HandshakeFailures) {
  TempHome home;
  StderrTap tap;
  CompanionApp c;
  auto key = c.provision("P1");
  c.start();
  ASSERT_TRUE(c.wait_running());
  Ctx ctx{c, key};

  // A pairing id that one phone has used already.
  Json payload = c.start_pairing();
  {
    Phone first(c.port());
    // This first phone consumes the pairing id, which makes it the "used" one for the reuse case.
    ASSERT_EQ(shape(first.authenticate("NEW", "New", testing::unhex(payload["secret_hex"]), payload["pairing_id"].get<std::string>())),
              "authed");
  }
  const std::string used = payload["pairing_id"];
  // A pairing created 91 seconds ago is already past its lifetime, so identifying with its id
  // fails.
  const std::string expired = pairing_made(c, std::chrono::seconds(91));

  // The correct answer: the phone-side HMAC of the nonce under P1's key.
  auto right = [&](const std::string& n) { return testing::phone_hmac(ctx.key, n); };
  // The expected replies show the order of the checks. The protocol is checked before hello is
  // sent. The pairing id and client id are checked after hello but before the challenge. The HMAC
  // is checked after the challenge. A decode error or an out-of-order message gets no reply at all
  // and only ends the session.
  const HandshakeCase cases[] = {
      {"wrong protocol", [](Phone& p, Ctx&) { return std::vector<std::string>{shape(p.identify("P1", "x", std::nullopt, 1))}; },
       {"auth_failed:protocol 1 not supported"}, "client protocol=1"},
      {"unknown pairing id", [](Phone& p, Ctx&) { return std::vector<std::string>{shape(p.identify("Q", "x", "00ff"))}; },
       {"hello", "auth_failed:pairing_id unknown or expired"}, "bad pairing_id"},
      {"expired pairing id", [&](Phone& p, Ctx&) { return std::vector<std::string>{shape(p.identify("Q", "x", expired))}; },
       {"hello", "auth_failed:pairing_id unknown or expired"}, "bad pairing_id"},
      {"reused pairing id", [&](Phone& p, Ctx&) { return std::vector<std::string>{shape(p.identify("Q", "x", used))}; },
       {"hello", "auth_failed:pairing_id unknown or expired"}, "bad pairing_id"},
      {"unknown client", [](Phone& p, Ctx&) { return std::vector<std::string>{shape(p.identify("nobody", "x"))}; },
       {"hello", "auth_failed:not paired"}, "unknown client_id"},
      {"wrong hmac",
       [](Phone& p, Ctx&) { return auth_with(p, "P1", std::nullopt, [](const std::string& n) { return testing::phone_hmac({1, 2, 3}, n); }); },
       {"hello", "challenge", "auth_failed:bad hmac"}, "hmac mismatch"},
      {"upper-case hmac",
       [&](Phone& p, Ctx&) {
         // The same HMAC in upper-case hex is refused, so the comparison is on the exact
         // lower-case text.
         return auth_with(p, "P1", std::nullopt, [&](const std::string& n) {
           std::string h = right(n);
           for (auto& ch : h) ch = static_cast<char>(std::toupper(ch));
           return h;
         });
       },
       {"hello", "challenge", "auth_failed:bad hmac"}, "hmac mismatch"},
      {"hmac over the hex text",
       [&](Phone& p, Ctx&) {
         // An HMAC-SHA-256 (libsodium, 32 bytes) taken over the nonce's hex characters as text is
         // refused, so the MAC must be computed the way phone_hmac does it.
         return auth_with(p, "P1", std::nullopt, [&](const std::string& n) {
           unsigned char mac[32];
           crypto_auth_hmacsha256_state st;
           crypto_auth_hmacsha256_init(&st, ctx.key.data(), ctx.key.size());
           crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(n.data()), n.size());
           crypto_auth_hmacsha256_final(&st, mac);
           return testing::hex_of(mac, 32);
         });
       },
       {"hello", "challenge", "auth_failed:bad hmac"}, "hmac mismatch"},
      {"closes before identify", [](Phone& p, Ctx&) { p.close(); return std::vector<std::string>{}; }, {}, "peer closed before identify"},
      {"closes before auth",
       [](Phone& p, Ctx&) {
         std::vector<std::string> got{shape(p.identify("P1", "x")), shape(p.read_json())};
         // Half-closing after the challenge makes the desktop see end of stream while it waits for
         // auth.
         p.finish_sending();
         return got;
       },
       {"hello", "challenge"}, "peer closed before auth"},
      {"garbage first line", [](Phone& p, Ctx&) { p.send("hello there"); return std::vector<std::string>{}; }, {}, "identify decode: ", true},
      {"blank first line", [](Phone& p, Ctx&) { p.send("   "); return std::vector<std::string>{}; }, {}, "identify decode: ", true},
      {"auth first", [](Phone& p, Ctx&) { p.send(R"({"type":"auth","hmac_hex":"ab01"})"); return std::vector<std::string>{}; },
       {}, "expected identify, got Auth { hmac_hex: \"ab01\" }"},
      {"identify twice",
       [](Phone& p, Ctx&) {
         std::vector<std::string> got{shape(p.identify("P1", "x")), shape(p.read_json())};
         p.send(R"({"type":"identify","protocol":2,"client_id":"P1","client_name":"x"})");
         return got;
       },
       {"hello", "challenge"}, R"(expected auth, got Identify { protocol: 2, client_id: "P1", client_name: "x", pairing_id: None })"},
      {"garbage second line",
       [](Phone& p, Ctx&) {
         std::vector<std::string> got{shape(p.identify("P1", "x")), shape(p.read_json())};
         p.send("{\"type\":");
         return got;
       },
       {"hello", "challenge"}, "auth decode: ", true},
  };
  // Each case gets a fresh connection. rest gathers any further replies until the desktop closes,
  // so the list must match exactly. The logged end reason must match in full, or only as a prefix
  // where decode errors carry parser text.
  for (const auto& hc : cases) {
    SCOPED_TRACE(hc.name);
    Phone p(c.port());
    ASSERT_TRUE(p.connected());
    std::vector<std::string> got = hc.script(p, ctx);
    for (auto& r : rest(p)) got.push_back(r);
    EXPECT_EQ(got, hc.replies);
    std::string line = ended(p, hc.ended);
    EXPECT_TRUE(tap.wait_for(hc.prefix ? line : line + "\n")) << line;
  }
  EXPECT_FALSE(tap.has(testing::hex_of(key.data(), key.size())));  // the secret is never logged
}

TEST(CompanionSession, KeychainFailuresEndTheHandshake) {
  TempHome home;
  StderrTap tap;
  CompanionApp c;
  c.provision("P1");
  c.start();
  ASSERT_TRUE(c.wait_running());
  using Op = testing::MemoryKeychain::Op;

  // A failure to read the secret after hello ends the session without sending any auth_failed
  // reply.
  c.keychain->fail(Op::Copy, "keychain is locked");
  {
    Phone p(c.port());
    EXPECT_EQ(shape(p.identify("P1", "x")), "hello");
    EXPECT_EQ(rest(p), std::vector<std::string>{});
    EXPECT_TRUE(tap.wait_for(ended(p, "keychain load: keychain is locked\n")));
  }
  // A failure to store the new secret during pairing closes the connection without an answer, and
  // the device is not recorded.
  c.keychain->fail(Op::Add, "access denied");
  Json payload = c.start_pairing();
  {
    Phone p(c.port());
    auto r = p.authenticate("NEW", "New", testing::unhex(payload["secret_hex"]), payload["pairing_id"].get<std::string>());
    EXPECT_TRUE(r.is_null());  // closed without an answer
    EXPECT_TRUE(tap.wait_for(ended(p, "keychain store: access denied\n")));
  }
  // The one device is P1 from provision. The phone that failed to pair was not recorded.
  EXPECT_EQ(c.stores().devices->load().devices.size(), 1u);  // not recorded
}

// A client id names a keychain item "client." + id, and the keychain's
// attributes end at a NUL: "A\0B" would take over phone A's secret.
TEST(CompanionSession, ClientIdsWithControlCharactersAreRefusedBeforeHello) {
  TempHome home;
  StderrTap tap;
  CompanionApp c;
  const auto key_a = c.provision("A");
  c.start();
  ASSERT_TRUE(c.wait_running());
  Json payload = c.start_pairing();
  const std::string pairing_id = payload["pairing_id"];

  // The length is given explicitly so the embedded NUL bytes stay in the string; a plain literal
  // would end at the first NUL. The list covers NUL, line breaks, a tab, other low control bytes,
  // DEL and several multi-byte sequences.
  const std::string refused[] = {std::string("A\0B", 3), std::string("\0", 1), "A\nB", "A\r", "\tA", "A\x1f",
                                 "A\x7f", "A\xC2\x80", "A\xC2\x85Z", "\xC2\x9f"};
  for (const auto& id : refused) {
    // Each id is tried both with and without the open pairing id, so the control-character check
    // comes before the pairing or keychain lookup on both paths.
    for (bool pairing : {true, false}) {
      SCOPED_TRACE(Json(id).dump() + (pairing ? " with the pairing id" : " without a pairing id"));
      Phone p(c.port());
      std::optional<std::string> pid;
      if (pairing) pid = pairing_id;
      // The refusal names the reason in auth_failed and arrives instead of hello.
      EXPECT_EQ(shape(p.identify(id, "Evil", pid)), "auth_failed:client_id contains a control character");
      EXPECT_TRUE(p.closed_by_desktop());
      EXPECT_TRUE(tap.wait_for(ended(p, "bad client_id\n")));
    }
  }
  // Phone A keeps its secret and its record, and the pairing is still open.
  EXPECT_EQ(c.keychain->size(), 1u);
  // Keychain items are named "client." followed by the client id, under one fixed service name.
  EXPECT_EQ(c.keychain->item("com.velmoa.breathing.companion", "client.A"), key_a);
  ASSERT_EQ(c.stores().devices->load().devices.size(), 1u);
  // None of the twenty refused attempts consumed the open pairing.
  EXPECT_EQ(c.status()["pairing_active"], true);

  // Dots, spaces, a no-break space and letters beyond ASCII are no control
  // characters: such a phone pairs with the same code, then comes back.
  const std::string odd = "A.b c\xC2\xA0\xC3\xA9";
  const auto secret = testing::unhex(payload["secret_hex"]);
  {
    Phone p(c.port());
    // The odd id pairs with the pairing id, storing its secret under "client." plus that id.
    EXPECT_EQ(shape(p.authenticate(odd, "Odd", secret, pairing_id)), "authed");
  }
  Phone back(c.port());
  // Without a pairing id, it returns and authenticates from the keychain with the same secret.
  EXPECT_EQ(shape(back.authenticate(odd, "Odd", secret)), "authed");
  EXPECT_EQ(c.keychain->item("com.velmoa.breathing.companion", "client." + odd), secret);
  EXPECT_EQ(c.keychain->item("com.velmoa.breathing.companion", "client.A"), key_a);
}

TEST(CompanionSession, PairsFromThePayloadThenAuthenticatesFromTheKeychain) {
  TempHome home;
  StderrTap tap;
  ScopedEnv hostname("HOSTNAME", "Ann's Desk");
  // A preset server id in the settings is used as is, and appears in the pairing payload.
  ASSERT_TRUE(config::Settings::resolve().modify([](config::VelmoaConfig& cfg) { cfg.companion_server_id = "abc"; }).ok());
  CompanionApp c;
  c.start();

  Json payload = c.start_pairing();
  EXPECT_EQ(c.events(), 2u);  // the listener came up, the pairing was made
  // The payload carries format version 1, the server's id and name, and the address and port a
  // phone should dial.
  EXPECT_EQ(payload["v"], 1);
  EXPECT_EQ(payload["server_id"], "abc");
  EXPECT_EQ(payload["server_name"], "Ann's Desk");
  EXPECT_EQ(payload["host"], "127.0.0.1");
  ASSERT_TRUE(payload["port"].is_number_unsigned());
  const std::vector<std::uint8_t> secret = testing::unhex(payload["secret_hex"]);

  // The phone dials the host and port taken from the payload, as a scanning phone would.
  Phone p(payload["port"].get<std::uint16_t>(), payload["host"].get<std::string>());
  EXPECT_EQ(p.authenticate("A1B2", "Ann's iPhone", secret, payload["pairing_id"].get<std::string>()),
            Json::parse(R"({"type":"authed"})"));
  EXPECT_EQ(p.hello(), Json::parse(R"({"type":"hello","protocol":2,"server_id":"abc","server_name":"Ann's Desk"})"));
  EXPECT_EQ(c.keychain->item("com.velmoa.breathing.companion", "client.A1B2"), secret);
  auto d = c.stores().devices->load().devices;
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].client_name, "Ann's iPhone");
  // On a first pairing, last_seen equals paired_at, and no measurement window has been sent yet.
  EXPECT_EQ(d[0].last_seen, d[0].paired_at);
  EXPECT_FALSE(d[0].last_window_sent_at.has_value());
  EXPECT_TRUE(c.wait_events(4));  // authed, then again after the (empty) queue
  EXPECT_TRUE(tap.wait_for("[companion_sync] peer " + p.address() + " authed as client_id=A1B2 (Ann's iPhone)\n"));
  EXPECT_EQ(c.last_event()["paired_devices"][0]["client_id"], "A1B2");
  // A successful pairing consumes the pending pairing, so it is no longer active.
  EXPECT_EQ(c.last_event()["pairing_active"], false);  // consumed

  {
    Phone again(c.port());  // the same code pairs no second phone
    EXPECT_EQ(shape(again.identify("other", "x", payload["pairing_id"].get<std::string>())), "hello");
    EXPECT_EQ(shape(again.read_json()), "auth_failed:pairing_id unknown or expired");
  }
  Phone back(c.port());  // the paired phone comes back with its secret
  EXPECT_EQ(shape(back.authenticate("A1B2", "Ann's iPhone", secret)), "authed");
  // Neither the secret sent in the payload nor its hex text ever reaches the log.
  EXPECT_FALSE(tap.has(payload["secret_hex"].get<std::string>()));
}

// What a phone sends may hold line feeds and other controls: in a log line
// they are escaped, so no phone can start a line of its own there; what is
// stored keeps the text as sent.
TEST(CompanionSession, PhoneTextsStayOnTheirLogLine) {
  TempHome home;
  StderrTap tap;
  CompanionApp c;
  c.start();
  Json payload = c.start_pairing();
  const std::vector<std::uint8_t> secret = testing::unhex(payload["secret_hex"]);
  // The client name holds a line feed followed by a fake log line, a CR, a tab, an escape
  // sequence, a multi-byte separator and a backslash.
  const std::string name = "Ann\n[companion_sync] peer 10.0.0.9:1 authed as client_id=boss (Boss)\r\t\x1b[2J\xe2\x80\xa8\\";
  Phone p(c.port());
  ASSERT_EQ(shape(p.authenticate("A1", name, secret, payload["pairing_id"].get<std::string>())), "authed");
  EXPECT_TRUE(tap.wait_for("[companion_sync] peer " + p.address() +
                           " authed as client_id=A1 (Ann\\n[companion_sync] peer 10.0.0.9:1 authed as client_id=boss "
                           "(Boss)\\r\\t\\u{1b}[2J\\u{2028}\\\\)\n"));
  ASSERT_EQ(c.stores().devices->load().devices.size(), 1u);
  // The stored device keeps the name exactly as sent, unescaped.
  EXPECT_EQ(c.stores().devices->load().devices[0].client_name, name);

  const auto before = c.events();
  // Line breaks in the session id and status of a reading are escaped in the log just like the
  // name.
  p.send(Json{{"type", "hrv_result"}, {"session_id", "s\n[companion_sync] x"}, {"phase", "post"},
              {"sample_count", 1}, {"status", "ok\r\nbad"}});
  EXPECT_TRUE(c.wait_events(before + 1));
  EXPECT_TRUE(tap.wait_for("[companion_sync] hrv_result session=s\\n[companion_sync] x phase=post rmssd=None sdnn=None "
                           "samples=1 snr_db=None status=ok\\r\\nbad\n"));
  ASSERT_TRUE(wait_until([&] { return c.stores().history->load().readings.size() == 1u; }));
  // The history keeps the raw session id and status.
  EXPECT_EQ(c.stores().history->load().readings[0].session_id, "s\n[companion_sync] x");
  EXPECT_EQ(c.stores().history->load().readings[0].post->status, "ok\r\nbad");
  // Every line the program wrote starts with its prefix.
  std::istringstream lines(tap.text());
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("[companion_sync] ", 0), 0u) << line;
}

// Builds the exact line the desktop should send, with keys in the order type, session_id, phase,
// technique_name. Nothing is escaped, so it suits only plain inputs.
std::string request_line(const std::string& s, const std::string& phase, const std::string& technique) {
  return R"({"type":"request_measurement","session_id":")" + s + R"(","phase":")" + phase +
         R"(","technique_name":")" + technique + R"("})";
}

TEST(CompanionSession, DrainsTheQueueThenServesLiveRequestsAndReadings) {
  TempHome home;
  StderrTap tap;
  CompanionApp c;
  auto key = c.provision("P1");
  c.provision("P2");  // a second paired phone keeps requests queued for it
  queue::Queue q;
  // s1 has reached no phone, s2 has already reached P1, and s3 has reached P2.
  q.entries = {{"s1", "pre", "Box", "2026-01-01T00:00:00Z", {}},
               {"s2", "post", "Box", "2026-01-01T00:00:01Z", {"P1"}},
               {"s3", "post", "Calm", "2026-01-01T00:00:02Z", {"P2"}}};
  ASSERT_TRUE(c.stores().queue->save(q).ok());
  c.start();
  ASSERT_TRUE(c.wait_running());

  Phone p(c.port());
  ASSERT_EQ(shape(p.authenticate("P1", "Phone", key)), "authed");
  // On P1's connection, s1 and s3 are sent in queue order and s2 is skipped as already delivered.
  EXPECT_EQ(p.read_line(), request_line("s1", "pre", "Box"));
  EXPECT_EQ(p.read_line(), request_line("s3", "post", "Calm"));
  // s3 had reached every paired phone now; s1 waits for P2.
  ASSERT_TRUE(wait_until([&] { return c.stores().queue->load().entries.size() == 2; }));
  // s3 had then reached both P1 and P2, so it was removed. s1 and s2 remain, each marked as sent
  // to P1 and still waiting for P2.
  EXPECT_EQ(c.stores().queue->load().entries[0].sent_to, (std::set<std::string>{"P1"}));
  // Sending from the queue stamps the device's last_window_sent_at.
  EXPECT_TRUE(c.stores().devices->load().devices[0].last_window_sent_at.has_value());

  // Live: once subscribed, a request goes out at once.
  ASSERT_TRUE(wait_until([&] { return c.sync->tx.receiver_count() == 1; }));
  auto before = c.events();
  // The page passes its arguments in camelCase. The request is queued and also sent live to the
  // connected phone.
  EXPECT_TRUE(c.call("companion_request_measurement", {{"sessionId", "s4"}, {"phase", "pre"}, {"techniqueName", "Box"}}).ok);
  EXPECT_EQ(p.read_line(), request_line("s4", "pre", "Box"));
  EXPECT_TRUE(c.wait_events(before + 1));
  // The new entry is appended with P1 already marked as its recipient.
  EXPECT_EQ(c.stores().queue->load().entries.back().sent_to, (std::set<std::string>{"P1"}));

  // Readings: merged by session id and phase; each merge is followed by an event.
  auto hrv = [](const std::string& s, const std::string& phase, const char* extra = "") {
    return R"({"type":"hrv_result","session_id":")" + s + R"(","phase":")" + phase +
           R"(","sample_count":60,"status":"ok")" + extra + "}";
  };
  before = c.events();
  p.send(hrv("sess-1", "post", R"(,"rmssd_ms":54.5,"snr_db":12)"));
  EXPECT_TRUE(tap.wait_for("[companion_sync] hrv_result session=sess-1 phase=post rmssd=Some(54.5) sdnn=None "
                           "samples=60 snr_db=Some(12.0) status=ok\n"));
  // Blank lines, including spaces followed by a CR, are skipped without ending the connection,
  // unlike the malformed line at the end.
  p.send("");
  p.send("   \r");
  // Phase "during" is logged as bad and produces no merge and no event.
  p.send(hrv("sess-1", "during"));
  // A second identify after auth is logged as unexpected and otherwise ignored; the connection
  // stays up.
  p.send(R"({"type":"identify","protocol":2,"client_id":"P1","client_name":"Phone"})");
  // An empty session id fails the merge and is logged, yet still emits an event.
  p.send(hrv("", "pre"));
  p.send(hrv("sess-1", "pre", R"(,"rmssd_ms":40)"));
  ASSERT_TRUE(wait_until([&] {
    auto r = c.stores().history->load().readings;
    return !r.empty() && r[0].pre.has_value();
  }));
  auto r = c.stores().history->load().readings;
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].session_id, "sess-1");
  EXPECT_EQ(r[0].post->rmssd_ms, 54.5);
  EXPECT_EQ(r[0].post->snr_db, 12.0);
  EXPECT_EQ(r[0].pre->rmssd_ms, 40.0);
  // first_seen_at is the arrival time of the first reading for the session, here the post reading.
  EXPECT_EQ(r[0].first_seen_at, r[0].post->received_at);
  EXPECT_TRUE(tap.has("[companion_sync] bad phase \"during\"\n"));
  EXPECT_TRUE(tap.has("[companion_sync] unexpected post-auth frame: Identify { protocol: 2, client_id: \"P1\""));
  // Logged once the readings that came with it are stored.
  EXPECT_TRUE(tap.wait_for("[companion_sync] history merge failed: empty session_id\n"));
  // Three events come from the post, empty-id and pre readings; the bad phase adds none.
  EXPECT_TRUE(c.wait_events(before + 3));  // post, empty id, pre: not the bad phase
  // A short pause followed by a recheck shows that no late fourth event arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(c.events(), before + 3);

  // A malformed line ends the connection, without an "ended" line.
  p.send("this is not json");
  // After auth, a line that does not decode closes the connection and logs "post-auth decode
  // failed" instead of the handshake's "ended" line.
  EXPECT_TRUE(p.closed_by_desktop());
  EXPECT_TRUE(tap.wait_for("[companion_sync] post-auth decode failed: "));
  EXPECT_FALSE(tap.has("[companion_sync] peer " + p.address() + " ended"));
}

TEST(CompanionSession, EightPhonesDeliveringAtOnceLoseNoReading) {
  TempHome home;
  CompanionApp c;
  // 8 phones send 30 readings each. Every pair of consecutive readings shares one session, so 8 ×
  // 30 / 2 = 120 sessions must each end up with both a pre and a post.
  constexpr int kPhones = 8, kEach = 30;
  std::vector<std::vector<std::uint8_t>> keys;
  for (int i = 0; i < kPhones; ++i) keys.push_back(c.provision("phone-" + std::to_string(i)));
  c.start();
  ASSERT_TRUE(c.wait_running());
  const std::uint16_t port = c.port();
  auto complete = [&c] {
    auto r = c.stores().history->load().readings;
    if (r.size() != kPhones * kEach / 2) return false;
    for (const auto& reading : r)
      if (!reading.pre || !reading.post) return false;
    return true;
  };
  std::vector<std::thread> ts;
  std::atomic<int> authed{0};
  for (int i = 0; i < kPhones; ++i) {
    ts.emplace_back([&, i] {
      Phone p(port);
      // A phone that fails to authenticate sends nothing and is caught by the count check after
      // the join.
      if (shape(p.authenticate("phone-" + std::to_string(i), "n", keys[i])) != "authed") return;
      ++authed;
      for (int k = 0; k < kEach; ++k) {
        // Even k gives pre and odd k gives post, under session p<i>-<k/2>. For example, k = 4 and
        // k = 5 both go to p<i>-2.
        std::string phase = k % 2 ? "post" : "pre";
        p.send(Json{{"type", "hrv_result"}, {"session_id", "p" + std::to_string(i) + "-" + std::to_string(k / 2)},
                    {"phase", phase}, {"rmssd_ms", 30 + k}, {"sample_count", k}, {"status", "ok"}});
      }
      // stay connected until every reading is in
      wait_until(complete, 30000);
    });
  }
  for (auto& t : ts) t.join();
  // Every phone must have authenticated, or the reading count below could not be reached.
  EXPECT_EQ(authed.load(), kPhones);
  auto r = c.stores().history->load().readings;
  ASSERT_EQ(r.size(), static_cast<std::size_t>(kPhones * kEach / 2));
  for (const auto& reading : r) {
    EXPECT_TRUE(reading.pre.has_value()) << reading.session_id;
    EXPECT_TRUE(reading.post.has_value()) << reading.session_id;
  }
}

// --- the page's commands ---

TEST(CompanionCommands, PairingStartsReplaceAndCancelsEmit) {
  TempHome home;
  CompanionApp c;
  c.start();
  auto first = c.call("companion_start_pairing");
  ASSERT_TRUE(first.ok);
  // The QR code arrives as an SVG document beginning with the XML declaration.
  EXPECT_EQ(first.value["qr_svg"].get<std::string>().rfind("<?xml", 0), 0u);
  // A new pairing reports 88 or 89 whole seconds left, since some time passes before the answer.
  EXPECT_GE(first.value["seconds_remaining"].get<int>(), 88);
  EXPECT_LE(first.value["seconds_remaining"].get<int>(), 89);
  auto after_first = c.events();
  // A second start replaces the pending pairing: one more event, the same listener and port, a new
  // pairing id, and no second mDNS responder.
  auto second = c.call("companion_start_pairing");
  EXPECT_EQ(c.events(), after_first + 1);
  // payload_b64 holds the pairing payload JSON in base64url.
  Json p1 = Json::parse(testing::base64url_decode(first.value["payload_b64"]));
  Json p2 = Json::parse(testing::base64url_decode(second.value["payload_b64"]));
  EXPECT_EQ(p1["port"], p2["port"]);
  EXPECT_NE(p1["pairing_id"], p2["pairing_id"]);
  EXPECT_EQ(c.dns->opened(), 1u);
  {
    Phone stale(c.port());
    // The replaced pairing's id is refused after hello, like an expired one.
    EXPECT_EQ(shape(stale.identify("x", "x", p1["pairing_id"].get<std::string>())), "hello");
    EXPECT_EQ(shape(stale.read_json()), "auth_failed:pairing_id unknown or expired");
  }
  auto n = c.events();
  EXPECT_EQ(c.call("companion_cancel_pairing").value, nullptr);
  // Cancelling always answers null and emits an event, even when nothing was pending.
  EXPECT_EQ(c.call("companion_cancel_pairing").value, nullptr);  // nothing pending: still told
  EXPECT_EQ(c.events(), n + 2);
  EXPECT_EQ(c.status()["pairing_active"], false);
}

TEST(CompanionCommands, UnpairDeletesSecretThenDevice) {
  TempHome home;
  CompanionApp c;
  auto key = c.provision("P1");
  c.provision("P2");
  c.start();
  ASSERT_TRUE(c.wait_running());
  auto n = c.events();
  // Unpairing deletes the keychain secret and the device record and emits one event. The phone is
  // then "not paired".
  EXPECT_EQ(c.call("companion_unpair", {{"clientId", "P1"}}).value, nullptr);
  EXPECT_EQ(c.events(), n + 1);
  EXPECT_FALSE(c.keychain->item("com.velmoa.breathing.companion", "client.P1").has_value());
  ASSERT_EQ(c.stores().devices->load().devices.size(), 1u);
  {
    Phone p(c.port());
    EXPECT_EQ(shape(p.identify("P1", "Phone")), "hello");
    EXPECT_EQ(shape(p.read_json()), "auth_failed:not paired");
  }
  // An id that was never paired still succeeds and emits an event.
  EXPECT_EQ(c.call("companion_unpair", {{"clientId", "never"}}).value, nullptr);
  EXPECT_EQ(c.events(), n + 2);

  // With the keychain delete failing, the command errors, the device record stays, and no event is
  // emitted, because the secret is deleted before the record.
  c.keychain->fail(testing::MemoryKeychain::Op::Remove, "access denied");
  auto failed = c.call("companion_unpair", {{"clientId", "P2"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error_text(), "keychain delete: access denied");
  EXPECT_EQ(c.stores().devices->load().devices.size(), 1u);
  EXPECT_EQ(c.events(), n + 2);
  // A missing clientId is refused by argument checking, with the command and key named in the
  // text.
  EXPECT_EQ(c.call("companion_unpair", {}).error_text(),
            "invalid args `clientId` for command `companion_unpair`: command companion_unpair missing required key clientId");
}

TEST(CompanionCommands, RequestMeasurementChecksThenQueuesAndBroadcasts) {
  TempHome home;
  CompanionApp c;
  c.start();
  struct Case {
    const char* session;
    const char* phase;
    const char* answer;  // "" for success
  };
  // The phase is checked first and must be exactly "pre" or "post": case and spaces count, and an
  // empty session id with a bad phase reports the phase. A session id made only of ASCII or
  // Unicode spaces counts as missing. An id with spaces around text is accepted and kept
  // untrimmed.
  const Case cases[] = {
      {"s", "Pre", "invalid phase: Pre"},
      {"s", " pre", "invalid phase:  pre"},
      {"", "x", "invalid phase: x"},
      {" \t", "pre", "session_id required"},
      {"\xE3\x80\x80", "post", "session_id required"},
      {" s1 ", "post", ""},
  };
  for (const auto& k : cases) {
    auto a = c.call("companion_request_measurement", {{"sessionId", k.session}, {"phase", k.phase}, {"techniqueName", "Box"}});
    EXPECT_EQ(a.ok ? std::string() : a.error_text(), k.answer) << k.session << "/" << k.phase;
  }
  auto q = c.stores().queue->load().entries;
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].session_id, " s1 ");
  // The queue file is read back so the duplicate request below can be compared byte for byte.
  std::string before = *home.read(queue::kFileName);
  EXPECT_TRUE(c.call("companion_request_measurement", {{"sessionId", " s1 "}, {"phase", "post"}, {"techniqueName", "Other"}}).ok);
  // A second request for the same session and phase, even with another technique, leaves the queue
  // file byte-for-byte unchanged.
  EXPECT_EQ(*home.read(queue::kFileName), before);
  // None of these requests emitted an event; the listener was never started in this test.
  EXPECT_EQ(c.events(), 0u);
}

TEST(CompanionCommands, HrvHistoryAnswersTheReadings) {
  TempHome home;
  CompanionApp c;
  c.start();
  // With no readings, the history command answers an empty JSON array.
  EXPECT_EQ(c.call("companion_hrv_history").value, Json::array());
  // Passing true for the second argument stores the reading as the post reading, so pre stays
  // null.
  ASSERT_TRUE(c.stores().history->merge("s1", true, {54.5, std::nullopt, 60, std::nullopt, "ok", "2026-01-01T00:00:00Z"}).ok());
  EXPECT_EQ(dump_compact(readings_json(companion_hrv_history(*c.stores().history))),
            R"([{"session_id":"s1","first_seen_at":"2026-01-01T00:00:00Z","pre":null,"post":{"rmssd_ms":54.5,)"
            R"("sdnn_ms":null,"sample_count":60,"snr_db":null,"status":"ok","received_at":"2026-01-01T00:00:00Z"}}])");
  // The command's wire text must equal readings_json dumped compactly, so the page gets the same
  // keys in the same order.
  EXPECT_EQ(c.call("companion_hrv_history").wire_text(), dump_compact(readings_json(companion_hrv_history(*c.stores().history))));
}

}  // namespace
}  // namespace velmoa::companion_sync
