// The companion service's pairing and request entry points, and the small
// helpers the whole link uses. Its start and status are in service.cpp, the
// listener in listener.cpp, the conversation with a phone in peer_session.cpp,
// the background tasks and log lines in tasks.cpp.
#include "companion_sync/macos_impl.h"

#include <sodium.h>

#include <chrono>

#include "companion_sync/queue.h"
#include "companion_sync/tasks.h"
#include "host/runtime.h"
#include "util/hex.h"
#include "util/time.h"

namespace velmoa::companion_sync::macos_impl {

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

}  // namespace velmoa::companion_sync::macos_impl
