// The companion service's start (server identity and name, the listener at
// launch), its status, which the page reads and is told about, its pairing and
// request entry points, and the small helpers the whole link uses. The
// listener is in listener.cpp, the conversation with a phone in
// peer_session.cpp, the background tasks and log lines in tasks.cpp.
#include <sodium.h>

#include <chrono>
#include <cstdlib>

#include "companion_sync/queue.h"
#include "companion_sync/service.h"
#include "companion_sync/tasks.h"
#include "companion_sync/text.h"
#include "config/config.h"
#include "host/runtime.h"
#include "util/fatal.h"
#include "util/hex.h"
#include "util/sodium.h"
#include "util/time.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace velmoa::companion_sync::service {
namespace {

// The listener at launch, when a phone is paired already.
asio::awaitable<void> auto_start(CompanionSync self) {
  // The failure is only logged; nothing here retries, though start_pairing calls
  // ensure_listener_started again later.
  Status st = co_await self.ensure_listener_started();
  if (!st.ok()) log("auto-start listener failed: " + st.error());
}

}  // namespace

// Optional fields become JSON null instead of being left out, so the page always gets the same
// seven keys, in this order. Devices go through paired_devices::to_json in the order the file
// holds them.
OrderedJson to_json(const CompanionStatus& s) {
  OrderedJson j = OrderedJson::object();
  j["running"] = s.running;
  j["server_name"] = s.server_name;
  j["host"] = s.host ? OrderedJson(*s.host) : OrderedJson(nullptr);
  j["port"] = s.port ? OrderedJson(*s.port) : OrderedJson(nullptr);
  j["paired_devices"] = OrderedJson::array();
  for (const auto& d : s.paired_devices) j["paired_devices"].push_back(paired_devices::to_json(d));
  j["pairing_active"] = s.pairing_active;
  j["pairing_seconds_remaining"] =
      s.pairing_seconds_remaining ? OrderedJson(*s.pairing_seconds_remaining) : OrderedJson(nullptr);
  return j;
}

// The Inner lock is held for the whole snapshot, so pairing, host and port come from one moment.
// The device list is read from the file while the lock is held. running is derived from port
// alone.
asio::awaitable<CompanionStatus> CompanionSync::status() const {
  auto g = co_await inner->inner.lock();
  CompanionStatus s;
  auto left = g->pairing.time_remaining();
  s.pairing_active = g->pairing.any_pending();
  // duration_cast truncates, so 89.9 seconds left reports 89.
  if (left) s.pairing_seconds_remaining = std::chrono::duration_cast<std::chrono::seconds>(*left).count();
  s.server_name = g->server_name;
  s.host = g->host;
  s.port = g->port;
  s.running = g->port.has_value();
  s.paired_devices = inner->stores.devices->load().devices;
  co_return s;
}

// status() locks by itself and is called before the second lock. That lock is held only to upgrade
// the weak app handle. If the application is gone, nothing is emitted.
asio::awaitable<void> CompanionSync::emit_state(std::size_t times) const {
  CompanionStatus s = co_await status();
  std::shared_ptr<host::AppCore> core;
  {
    auto g = co_await inner->inner.lock();
    core = g->app.lock();
  }
  if (!core) co_return;
  // Building the JSON or emitting it may throw; any std::exception is swallowed, so callers such
  // as start_pairing still go on to return their result.
  try {
    const OrderedJson payload = to_json(s);
    for (std::size_t i = 0; i < times; ++i) host::App(core).emit_ordered(kStateEvent, payload);
  } catch (const std::exception&) {
    // emitting is best effort
  }
}

// The sodium start comes first and is fatal on failure. The auto-start comes last because it needs
// the fully built handle.
CompanionSync start(host::App app, const config::Settings& settings, Stores stores, ServiceFacilities facilities,
                    ConnectionLimits limits) {
  if (!util::sodium::start()) fatal("no secure random source");
  // The server id is made once and kept in the settings.
  std::string server_id;
  config::VelmoaConfig cfg = settings.load();
  if (cfg.companion_server_id) {
    server_id = *cfg.companion_server_id;
  } else {
    std::string fresh = util::uuid::new_v4();
    // Inside modify, the id is set only when the settings still lack one, so an id stored
    // meanwhile wins and server_id takes whatever is stored.
    Status saved = settings.modify([&](config::VelmoaConfig& c) {
      if (!c.companion_server_id) c.companion_server_id = fresh;
      server_id = *c.companion_server_id;
    });
    // When saving fails, the fresh id serves this run only, and the next run makes another.
    if (!saved.ok()) {
      log("could not persist server_id: " + saved.error());
      server_id = fresh;
    }
  }
  std::string server_name = server_name_from(std::getenv("HOSTNAME"), facilities.computer.get());

  // The receiver made with the channel is dropped at once and only the sender is kept.
  // enqueue_request ignores the send result.
  auto [tx, first_rx] = util::broadcast::channel<protocol::ServerMessage>(kChannelCapacity);
  { auto discard = std::move(first_rx); }

  asio::any_io_executor ex = app.runtime().executor();
  // The service starts with no host, no responder, no pending pairing and no port, so status
  // reports running false until a port is set.
  Inner in{app.core(), server_id, server_name, std::nullopt, nullptr, {}, std::nullopt};
  auto shared = std::make_shared<CompanionSync::Shared>(ex, std::move(in), std::move(stores));
  shared->keychain = std::move(facilities.keychain);
  shared->dns_sd = std::move(facilities.dns_sd);
  shared->network = std::move(facilities.network);
  shared->limits = limits;
  CompanionSync sync(shared, tx);

  // The listener is started only when the devices file lists at least one phone.
  if (!shared->stores.devices->load().devices.empty()) spawn_logged(ex, auto_start(sync));
  return sync;
}

// Example: HOSTNAME "studio" gives "studio" untrimmed. With HOSTNAME unset or not valid UTF-8, a
// computer name " Lab Mac " gives "Lab Mac", and an all-space one gives "Velmoa Mac".
std::string server_name_from(const char* hostname_env, platform::ComputerName* computer) {
  if (hostname_env && util::utf8::valid(hostname_env)) return hostname_env;
  if (computer) {
    if (auto raw = computer->computer_name(); raw && util::utf8::valid(*raw)) {
      std::string_view t = util::utf8::trim_unicode_space(*raw);
      if (!t.empty()) return std::string(t);
    }
  }
  return kFallbackServerName;
}

asio::awaitable<Result<pairing::QrPayload>> CompanionSync::start_pairing() const {
  using Out = Result<pairing::QrPayload>;
  // The listener must run first because the QR payload carries its host and port.
  Status st = co_await ensure_listener_started();
  if (!st.ok()) co_return Out(err(st.error()));
  std::optional<pairing::QrPayload> payload;
  {
    auto g = co_await inner->inner.lock();
    if (!g->host) co_return Out(err("listener has no host"));
    if (!g->port) co_return Out(err("listener has no port"));
    // Clearing first leaves the new pairing as the only pending one. The state is emitted only
    // after the lock is released.
    g->pairing.clear();
    payload = g->pairing.start(g->server_id, g->server_name, *g->host, *g->port);
  }
  co_await emit_state();
  co_return Out(std::move(*payload));
}

asio::awaitable<void> CompanionSync::cancel_pairing() const {
  {
    auto g = co_await inner->inner.lock();
    g->pairing.clear();
  }
  co_await emit_state();
}

// The request is stamped with the current UTC time. A queue write failure (for instance "no
// app_data_dir") is only logged, and the broadcast still reaches phones connected now.
void CompanionSync::enqueue_request(const std::string& session_id, const std::string& phase,
                                    const std::string& technique_name) const {
  queue::QueuedRequest r{session_id, phase, technique_name, now_rfc3339(), {}};
  Status st = inner->stores.queue->enqueue(r);
  if (!st.ok()) log("queue enqueue failed: " + st.error());
  (void)tx.send(protocol::RequestMeasurement{session_id, phase, technique_name});  // nobody listening is fine
}

// Each step runs only if the ones before it succeeded, and any error gives none. An unspecified
// local address also gives none. The socket and io_context exist only within this call.
std::optional<std::string> local_ipv4() {
  asio::io_context io;
  asio::ip::udp::socket s(io);
  asio::error_code ec;
  s.open(asio::ip::udp::v4(), ec);
  if (!ec) s.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  // Any Internet address serves: connecting a UDP socket only picks the route.
  if (!ec) s.connect(asio::ip::udp::endpoint(asio::ip::make_address_v4("8.8.8.8"), 80), ec);
  asio::ip::udp::endpoint local;
  if (!ec) local = s.local_endpoint(ec);
  s.close();
  if (ec || local.address().is_unspecified()) return std::nullopt;
  return local.address().to_string();
}

std::string now_rfc3339() { return util::time::rfc3339_utc_seconds_z(std::chrono::system_clock::now()); }

std::string hex(std::span<const std::uint8_t> bytes) { return util::hex::encode(bytes); }

}  // namespace velmoa::companion_sync::service
