#include "companion_sync/macos_impl.h"

#include <sodium.h>

#include <chrono>
#include <cstdlib>

#include "companion_sync/queue.h"
#include "companion_sync/text.h"
#include "config/config.h"
#include "host/runtime.h"
#include "util/fatal.h"
#include "util/time.h"
#include "util/utf8.h"

namespace velmoa::companion_sync::macos_impl {
namespace {

using asio::ip::tcp;

void log(const std::string& line) { text::log_line("[companion_sync] " + line); }

std::string endpoint_text(const tcp::endpoint& ep) { return ep.address().to_string() + ":" + std::to_string(ep.port()); }

void spawn_logged(asio::any_io_executor ex, asio::awaitable<void> task) {
  asio::co_spawn(ex, std::move(task), [](std::exception_ptr ep) {
    if (!ep) return;
    try {
      std::rethrow_exception(ep);
    } catch (const ThreadAbort&) {
    } catch (const std::exception& e) {
      log(std::string("task failed: ") + e.what());
    }
  });
}

asio::awaitable<void> serve_and_log(CompanionSync self, tcp::socket socket, tcp::endpoint peer) {
  Status st = co_await self.serve_peer(std::move(socket), peer);
  if (!st.ok()) log("peer " + endpoint_text(peer) + " ended: " + st.error());
}

asio::awaitable<void> run_accept_loop(CompanionSync self, std::shared_ptr<tcp::acceptor> acceptor) {
  asio::steady_timer pause(self.inner->executor);
  for (;;) {
    // Each connection runs on its own strand: its reads and writes never
    // overlap in two threads.
    auto strand = asio::make_strand(self.inner->executor);
    tcp::socket socket(strand);
    asio::error_code ec;
    co_await acceptor->async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      log("accept failed: " + ec.message());
      pause.expires_after(std::chrono::milliseconds(500));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    tcp::endpoint peer = socket.remote_endpoint(ec);
    spawn_logged(strand, serve_and_log(self, std::move(socket), peer));
  }
}

asio::awaitable<Status> start_listener(CompanionSync self) {
  auto& sh = *self.inner;
  {
    auto g = co_await sh.inner.lock();
    if (g->port) co_return Status{};
  }
  const std::string bind_addr = sh.network ? sh.network->listen_address() : "0.0.0.0";
  auto acceptor = std::make_shared<tcp::acceptor>(sh.executor);
  asio::error_code ec;
  auto addr = asio::ip::make_address_v4(bind_addr, ec);
  if (!ec) acceptor->open(tcp::v4(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(tcp::endpoint(addr, 0), ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return err("bind: " + ec.message());
  tcp::endpoint local = acceptor->local_endpoint(ec);
  if (ec) co_return err("local_addr: " + ec.message());
  const std::uint16_t port = local.port();

  std::optional<std::string> host = sh.network ? sh.network->advertised_ipv4() : local_ipv4();
  if (!host) co_return err("no local IPv4 detected");

  if (!sh.dns_sd) co_return err("mdns daemon: no DNS-SD responder available");
  auto responder = sh.dns_sd->open_responder();
  if (!responder.ok()) co_return err("mdns daemon: " + responder.error());
  auto service = platform::describe_service(kInstanceName, kServiceType, kHostName, *host, port);
  if (!service.ok()) co_return err("mdns service info: " + service.error());
  Status reg = responder.value()->register_service(service.value());
  if (!reg.ok()) co_return err("mdns register: " + reg.error());

  {
    auto g = co_await sh.inner.lock();
    g->host = *host;
    g->port = port;
    g->mdns = responder.value();
  }
  spawn_logged(sh.executor, run_accept_loop(self, acceptor));
  log("listener up on " + *host + ":" + std::to_string(port));
  co_await self.emit_state();
  co_return Status{};
}

// The listener at launch, when a phone is paired already.
asio::awaitable<void> auto_start(CompanionSync self) {
  Status st = co_await self.ensure_listener_started();
  if (!st.ok()) log("auto-start listener failed: " + st.error());
}

}  // namespace

OrderedJson to_json(const CompanionStatus& s) {
  OrderedJson j = OrderedJson::object();
  j["running"] = s.running;
  j["server_name"] = s.server_name;
  j["host"] = s.host ? OrderedJson(*s.host) : OrderedJson(nullptr);
  j["port"] = s.port ? OrderedJson(*s.port) : OrderedJson(nullptr);
  j["paired_devices"] = OrderedJson::array();
  for (const auto& d : s.paired_devices) j["paired_devices"].push_back(state::to_json(d));
  j["pairing_active"] = s.pairing_active;
  j["pairing_seconds_remaining"] =
      s.pairing_seconds_remaining ? OrderedJson(*s.pairing_seconds_remaining) : OrderedJson(nullptr);
  return j;
}

asio::awaitable<CompanionStatus> CompanionSync::status() const {
  auto g = co_await inner->inner.lock();
  CompanionStatus s;
  auto left = g->pairing.time_remaining();
  s.pairing_active = g->pairing.any_pending();
  if (left) s.pairing_seconds_remaining = std::chrono::duration_cast<std::chrono::seconds>(*left).count();
  s.server_name = g->server_name;
  s.host = g->host;
  s.port = g->port;
  s.running = g->port.has_value();
  s.paired_devices = state::load().devices;
  co_return s;
}

asio::awaitable<void> CompanionSync::emit_state() const {
  CompanionStatus s = co_await status();
  std::shared_ptr<host::AppCore> core;
  {
    auto g = co_await inner->inner.lock();
    core = g->app.lock();
  }
  if (!core) co_return;
  try {
    host::App(core).emit_ordered(kStateEvent, to_json(s));
  } catch (const std::exception&) {
    // emitting is best effort
  }
}

asio::awaitable<Status> CompanionSync::ensure_listener_started() const {
  AsyncMutex::Guard starting = co_await inner->starting.lock();
  Status st = co_await start_listener(*this);
  co_return st;
}

asio::awaitable<Result<pairing::QrPayload>> CompanionSync::start_pairing() const {
  using Out = Result<pairing::QrPayload>;
  Status st = co_await ensure_listener_started();
  if (!st.ok()) co_return Out(err(st.error()));
  std::optional<pairing::QrPayload> payload;
  {
    auto g = co_await inner->inner.lock();
    if (!g->host) co_return Out(err("listener has no host"));
    if (!g->port) co_return Out(err("listener has no port"));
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

void CompanionSync::enqueue_request(const std::string& session_id, const std::string& phase,
                                    const std::string& technique_name) const {
  queue::QueuedRequest r{session_id, phase, technique_name, now_rfc3339(), {}};
  Status st = queue::enqueue(r);
  if (!st.ok()) log("queue enqueue failed: " + st.error());
  (void)tx.send(protocol::RequestMeasurement{session_id, phase, technique_name});  // nobody listening is fine
}

CompanionSync start(host::App app) {
  if (sodium_init() < 0) fatal("no secure random source");
  // The server id is made once and kept in the settings.
  std::string server_id;
  config::VelmoaConfig cfg = config::load();
  if (cfg.companion_server_id) {
    server_id = *cfg.companion_server_id;
  } else {
    std::string fresh = new_uuid_v4();
    Status saved = config::modify([&](config::VelmoaConfig& c) {
      if (!c.companion_server_id) c.companion_server_id = fresh;
      server_id = *c.companion_server_id;
    });
    if (!saved.ok()) {
      log("could not persist server_id: " + saved.error());
      server_id = fresh;
    }
  }
  auto computer = app.facility<platform::ComputerName>();
  std::string server_name = server_name_from(std::getenv("HOSTNAME"), computer.get());

  auto [tx, first_rx] = broadcast::channel<protocol::ServerMessage>(kChannelCapacity);
  { auto discard = std::move(first_rx); }

  asio::any_io_executor ex = app.runtime().executor();
  Inner in{app.core(), server_id, server_name, std::nullopt, nullptr, {}, std::nullopt};
  auto shared = std::make_shared<CompanionSync::Shared>(ex, std::move(in));
  shared->keychain = app.facility<platform::Keychain>();
  shared->dns_sd = app.facility<platform::DnsSd>();
  shared->network = app.facility<platform::LocalNetwork>();
  CompanionSync sync(shared, tx);

  if (!state::load().devices.empty()) spawn_logged(ex, auto_start(sync));
  return sync;
}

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

std::string now_rfc3339() { return timefmt::rfc3339_utc_seconds_z(std::chrono::system_clock::now()); }

std::string hex(std::span<const std::uint8_t> bytes) { return text::hex(bytes); }

std::string server_name_from(const char* hostname_env, platform::ComputerName* computer) {
  if (hostname_env && utf8::valid(hostname_env)) return hostname_env;
  if (computer) {
    if (auto raw = computer->computer_name(); raw && utf8::valid(*raw)) {
      std::string_view t = text::trim(*raw);
      if (!t.empty()) return std::string(t);
    }
  }
  return kFallbackServerName;
}

std::string new_uuid_v4() {
  if (sodium_init() < 0) fatal("no secure random source");
  std::uint8_t b[16];
  randombytes_buf(b, sizeof b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string h = text::hex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace velmoa::companion_sync::macos_impl
