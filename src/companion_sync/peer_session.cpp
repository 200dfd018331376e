// The conversation with one connected phone: identify, hello, challenge,
// auth, authed; then the queued requests it has not received; then live
// requests out and readings in until the connection ends.
#include <sodium.h>

#include <algorithm>
#include <asio/experimental/concurrent_channel.hpp>
#include <chrono>

#include "companion_sync/history.h"
#include "companion_sync/paired_devices.h"
#include "companion_sync/queue.h"
#include "companion_sync/secret_store.h"
#include "companion_sync/service.h"
#include "companion_sync/tasks.h"
#include "companion_sync/text.h"
#include "util/hex.h"
#include "util/utf8.h"

// GCC 12 misreads the allocator pair of Asio's coroutine frames (aligned
// allocation, sized delete) once it inlines them, and warns about every
// coroutine in this file; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velmoa::companion_sync::service {
namespace {

using asio::ip::tcp;
using protocol::ClientMessage;
using protocol::ServerMessage;

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)), reader(socket) {}
  tcp::socket socket;
  protocol::LineReader reader;
  std::string held;  // lines that go out with the next write
};

// What the reading task hands to the live loop: a line and those that had
// arrived whole with it, or the end, or a read error.
struct LineEvent {
  enum Kind { Line, End, Failed } kind = End;
  std::vector<std::string> lines;
  std::string error;
};

constexpr std::size_t kMaxLinesAtOnce = 256;

using Wake = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
using Lines = asio::experimental::concurrent_channel<void(asio::error_code, LineEvent)>;

// Reads lines one at a time and hands each to the live loop, until the end of
// the stream, a read error, or the loop going away.
asio::awaitable<void> read_lines(std::shared_ptr<Connection> conn, std::shared_ptr<Lines> lines,
                                 std::shared_ptr<Wake> wake) {
  for (;;) {
    auto r = co_await conn->reader.read_line();
    LineEvent ev;
    if (!r.ok()) {
      ev.kind = LineEvent::Failed;
      ev.error = r.error();
    } else if (!r.value()) {
      ev.kind = LineEvent::End;
    } else {
      ev.kind = LineEvent::Line;
      ev.lines.push_back(std::move(*r.value()));
      while (ev.lines.size() < kMaxLinesAtOnce) {
        auto more = conn->reader.ready_line();
        if (!more) break;
        ev.lines.push_back(std::move(*more));
      }
    }
    LineEvent::Kind kind = ev.kind;
    asio::error_code ec;
    co_await lines->async_send(asio::error_code{}, std::move(ev), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    wake->try_send(asio::error_code{}, true);
    if (kind != LineEvent::Line) co_return;
  }
}

std::string hmac_hex(const std::vector<std::uint8_t>& key, const std::uint8_t (&nonce)[16]) {
  crypto_auth_hmacsha256_state st;
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, nonce, sizeof nonce);
  crypto_auth_hmacsha256_final(&st, mac);
  sodium_memzero(&st, sizeof st);
  return util::hex::encode(mac);
}

// Lengths first, then every byte, without stopping at the first difference.
bool same_text(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::vector<std::string> paired_client_ids(paired_devices::File& devices) {
  std::vector<std::string> ids;
  for (const auto& d : devices.load().devices) ids.push_back(d.client_id);
  return ids;
}

void record_delivery(const Stores& stores, const std::string& session_id, const std::string& phase,
                     const std::string& client_id) {
  (void)stores.queue->mark_sent_to(session_id, phase, client_id, paired_client_ids(*stores.devices));
  (void)stores.devices->touch_window_sent(client_id, now_rfc3339());
}

struct Closer {
  std::shared_ptr<Connection> conn;
  std::shared_ptr<Lines> lines;
  ~Closer() {
    if (lines) lines->close();
    asio::error_code ec;
    conn->socket.shutdown(tcp::socket::shutdown_both, ec);
    conn->socket.close(ec);
  }
};

// Logs a reading; the capture to store, none for a phase other than "pre"
// or "post".
std::optional<history::Merge> take_reading(const protocol::HrvResult& m) {
  log("hrv_result session=" + text::log_text(m.session_id) + " phase=" + text::log_text(m.phase) +
      " rmssd=" + text::debug_opt(m.rmssd_ms) + " sdnn=" + text::debug_opt(m.sdnn_ms) +
      " samples=" + std::to_string(m.sample_count) + " snr_db=" + text::debug_opt(m.snr_db) +
      " status=" + text::log_text(m.status));
  if (m.phase != "pre" && m.phase != "post") {
    log("bad phase " + text::debug_str(m.phase));
    return std::nullopt;
  }
  return history::Merge{m.session_id, m.phase == "post",
                        history::PhaseCapture{m, now_rfc3339()}};
}

// The phone's lines that came in together, in order. The readings among them
// are stored with one save, and only then is each followed by its status
// event. False when the session ends (a line that does not decode).
asio::awaitable<bool> handle_lines(CompanionSync self, std::vector<std::string> lines) {
  std::vector<history::Merge> readings;
  bool go_on = true;
  for (const std::string& line : lines) {
    std::string_view trimmed = util::utf8::trim_unicode_space(line);
    if (trimmed.empty()) continue;
    auto m = protocol::decode(trimmed);
    if (!m.ok()) {
      log("post-auth decode failed: " + m.error());
      go_on = false;  // the readings before it are still stored
      break;
    }
    if (const auto* hrv = std::get_if<protocol::HrvResult>(&m.value())) {
      if (auto reading = take_reading(*hrv)) readings.push_back(std::move(*reading));
    } else {
      log("unexpected post-auth frame: " + protocol::debug(m.value()));
    }
  }
  if (!readings.empty()) {
    for (const Status& st : self.stores().history->merge_all(readings))
      if (!st.ok()) log("history merge failed: " + st.error());
    co_await self.emit_state(readings.size());
  }
  co_return go_on;
}

// GCC 12 may destroy a temporary twice when it lives in the same full
// expression as a co_await; every awaited call here takes named values only.
asio::awaitable<Status> send(std::shared_ptr<Connection> conn, ServerMessage m) {
  if (conn->held.empty()) {
    Status st = co_await protocol::write_message(conn->socket, m);
    co_return st;
  }
  auto line = protocol::encode_line(m);
  if (!line.ok()) co_return err(line.error());
  std::string bytes = std::exchange(conn->held, {}) + line.value();
  asio::error_code ec;
  co_await asio::async_write(conn->socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return err(ec.message());
  co_return Status{};
}

// Keeps the message to go out with the next one: the phone answers nothing
// to "hello", so it leaves in one write with the "challenge" (or refusal)
// after it.
Status hold(Connection& conn, const ServerMessage& m) {
  auto line = protocol::encode_line(m);
  if (!line.ok()) return err(line.error());
  conn.held += line.value();
  return Status{};
}

// Writes what is held (whether that works does not matter).
asio::awaitable<void> flush(std::shared_ptr<Connection> conn) {
  std::string bytes = std::exchange(conn->held, {});
  asio::error_code ec;
  if (!bytes.empty())
    co_await asio::async_write(conn->socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
}

// Writes "auth_failed" (whether that works does not matter).
asio::awaitable<void> refuse(std::shared_ptr<Connection> conn, std::string reason) {
  ServerMessage m = protocol::AuthFailed{std::move(reason)};
  Status ignored = co_await send(conn, std::move(m));
  (void)ignored;
}

// What a handshake ends with when a newer connection took its place.
constexpr const char* kDisplaced = "closed to make room for a newer connection";

// identify, hello, challenge, auth, authed. Gives the phone's identify. The
// slot is given back as soon as the phone has proved its key.
asio::awaitable<Result<protocol::Identify>> handshake(CompanionSync self, std::shared_ptr<Connection> conn,
                                                      std::string addr, HandshakeSlot& slot) {
  using Out = Result<protocol::Identify>;
  auto first = co_await conn->reader.read_line();
  if (!first.ok()) co_return Out(err(first.error()));
  if (!first.value()) co_return Out(err("peer closed before identify"));
  auto decoded = protocol::decode(util::utf8::trim_unicode_space(*first.value()));
  if (!decoded.ok()) co_return Out(err("identify decode: " + decoded.error()));
  const auto* identify = std::get_if<protocol::Identify>(&decoded.value());
  if (!identify) co_return Out(err("expected identify, got " + protocol::debug(decoded.value())));
  const protocol::Identify id = *identify;
  if (id.protocol != protocol::kProtocolVersion) {
    std::string reason = "protocol " + std::to_string(id.protocol) + " not supported";
    co_await refuse(conn, std::move(reason));
    co_return Out(err("client protocol=" + std::to_string(id.protocol)));
  }
  if (!protocol::valid_client_id(id.client_id)) {
    std::string reason = "client_id contains a control character";
    co_await refuse(conn, std::move(reason));
    co_return Out(err("bad client_id"));
  }

  protocol::Hello hello;
  {
    auto g = co_await self.inner->inner.lock();
    hello = {g->server_id, g->server_name};
  }
  if (Status st = hold(*conn, hello); !st.ok()) co_return Out(err(st.error()));

  // The key: a pending pairing's secret, or the one in the keychain.
  std::vector<std::uint8_t> key;
  bool new_pairing = false;
  if (id.pairing_id) {
    std::optional<std::vector<std::uint8_t>> secret;
    {
      auto g = co_await self.inner->inner.lock();
      secret = g->pairing.consume(*id.pairing_id);
    }
    if (!secret) {
      std::string reason = "pairing_id unknown or expired";
      co_await refuse(conn, std::move(reason));
      co_return Out(err("bad pairing_id"));
    }
    key = std::move(*secret);
    new_pairing = true;
  } else {
    auto loaded = secret_store::load_secret(self.keychain(), id.client_id);
    if (!loaded.ok()) {
      co_await flush(conn);
      co_return Out(err(loaded.error()));
    }
    if (!loaded.value()) {
      std::string reason = "not paired";
      co_await refuse(conn, std::move(reason));
      co_return Out(err("unknown client_id"));
    }
    key = std::move(*loaded.value());
  }

  std::uint8_t nonce[16];
  randombytes_buf(nonce, sizeof nonce);
  ServerMessage challenge = protocol::Challenge{util::hex::encode(nonce)};
  if (Status st = co_await send(conn, std::move(challenge)); !st.ok()) co_return Out(err(st.error()));

  auto second = co_await conn->reader.read_line();
  if (!second.ok()) co_return Out(err(second.error()));
  if (!second.value()) co_return Out(err("peer closed before auth"));
  auto answer = protocol::decode(util::utf8::trim_unicode_space(*second.value()));
  if (!answer.ok()) co_return Out(err("auth decode: " + answer.error()));
  const auto* auth = std::get_if<protocol::Auth>(&answer.value());
  if (!auth) co_return Out(err("expected auth, got " + protocol::debug(answer.value())));
  const bool match = same_text(hmac_hex(key, nonce), auth->hmac_hex);
  if (!match) {
    sodium_memzero(key.data(), key.size());
    std::string reason = "bad hmac";
    co_await refuse(conn, std::move(reason));
    co_return Out(err("hmac mismatch"));
  }
  // Authenticated: the place among the handshakes is no longer needed, and
  // from here on no newcomer may take it (when one already has, the
  // connection is being closed and the phone may try again).
  if (!slot.release()) {
    sodium_memzero(key.data(), key.size());
    co_return Out(err(kDisplaced));
  }

  if (new_pairing) {
    Status stored = secret_store::store_secret(self.keychain(), id.client_id, key);
    sodium_memzero(key.data(), key.size());
    if (!stored.ok()) co_return Out(err(stored.error()));
    if (Status up = self.stores().devices->upsert(id.client_id, id.client_name, now_rfc3339()); !up.ok())
      co_return Out(err(up.error()));
  } else {
    sodium_memzero(key.data(), key.size());
  }
  ServerMessage authed = protocol::Authed{};
  Status sent = co_await send(conn, std::move(authed));
  // A known phone's last-seen time is bookkeeping the phone does not wait
  // for: it is saved after "authed" has gone out, and before the status event
  // that shows it.
  if (!new_pairing) (void)self.stores().devices->touch_last_seen(id.client_id, now_rfc3339());
  if (!sent.ok()) co_return Out(err(sent.error()));
  co_await self.emit_state();
  // The client id holds no control character (it was checked above); the
  // name may hold anything, and is escaped so that it stays on this line.
  log("peer " + addr + " authed as client_id=" + id.client_id + " (" + text::log_text(id.client_name) + ")");
  co_return Out(id);
}

// Sends the queued requests this phone has not received, in queue order.
// False when a write failed (the session then ends).
asio::awaitable<bool> drain(CompanionSync self, std::shared_ptr<Connection> conn, std::string client_id) {
  std::vector<queue::QueuedRequest> waiting;
  for (auto& e : self.stores().queue->load().entries)
    if (!e.sent_to.count(client_id)) waiting.push_back(std::move(e));
  for (const auto& e : waiting) {
    ServerMessage request = queue::to_request_message(e);
    if (Status st = co_await send(conn, std::move(request)); !st.ok()) {
      log("drain write failed: " + st.error());
      co_return false;
    }
    record_delivery(self.stores(), e.session_id, e.phase, client_id);
  }
  co_await self.emit_state();
  co_return true;
}

// A line from the phone or a broadcast request, whichever comes first, until
// the connection ends.
asio::awaitable<Status> live(CompanionSync self, std::shared_ptr<Connection> conn, std::shared_ptr<Lines> lines,
                             std::string addr, std::string client_id) {
  auto ex = co_await asio::this_coro::executor;
  auto wake = std::make_shared<Wake>(ex, 1);
  auto rx = self.tx.subscribe();
  rx.set_watcher([w = std::weak_ptr<Wake>(wake)] {
    if (auto c = w.lock()) c->try_send(asio::error_code{}, true);
  });
  asio::co_spawn(ex, read_lines(conn, lines, wake), asio::detached);

  using Kind = util::broadcast::Received<ServerMessage>::Kind;
  for (;;) {
    // When both are ready neither has priority: the order is drawn each turn.
    const bool line_first = randombytes_uniform(2) == 0;
    std::optional<LineEvent> line;
    std::optional<util::broadcast::Received<ServerMessage>> message;
    for (int pass = 0; pass < 2 && !line && !message; ++pass) {
      if ((pass == 0) == line_first) {
        lines->try_receive([&](asio::error_code, LineEvent ev) { line = std::move(ev); });
      } else {
        auto r = rx.try_recv();
        if (r.kind != Kind::Empty) message = std::move(r);
      }
    }
    if (!line && !message) {
      asio::error_code ec;
      co_await wake->async_receive(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return Status{};
      continue;
    }

    if (line) {
      if (line->kind == LineEvent::Failed) {
        log("post-auth read failed: " + line->error);
        co_return Status{};
      }
      if (line->kind == LineEvent::End) co_return Status{};
      bool go_on = co_await handle_lines(self, std::move(line->lines));
      if (!go_on) co_return Status{};
      continue;
    }

    switch (message->kind) {
      case Kind::Message:
        if (const auto* req = std::get_if<protocol::RequestMeasurement>(&*message->message)) {
          ServerMessage request = *req;
          if (Status st = co_await send(conn, std::move(request)); !st.ok()) {
            log("live write failed: " + st.error());
            co_return Status{};
          }
          record_delivery(self.stores(), req->session_id, req->phase, client_id);
          co_await self.emit_state();
        }
        break;
      case Kind::Lagged:
        log("peer " + addr + " lagged " + std::to_string(message->missed) + " message(s)");
        break;
      case Kind::Closed:
        co_return Status{};
      case Kind::Empty:
        break;
    }
  }
}

// Ends a handshake that has been silent for too long, or has gone on for too
// long as a whole, by shutting the connection down under it.
// The same happens when a newer connection takes its place among the
// handshakes.
struct HandshakeWatch {
  explicit HandshakeWatch(asio::any_io_executor ex) : timer(std::move(ex)) {}
  asio::steady_timer timer;
  bool done = false;
  bool expired = false;
  std::optional<std::string> displaced;  // why its place was taken
};

void close_under(Connection& conn) {
  asio::error_code ec;
  conn.socket.shutdown(tcp::socket::shutdown_both, ec);
  conn.socket.cancel(ec);
}

asio::awaitable<void> watch_handshake(std::shared_ptr<Connection> conn, std::shared_ptr<HandshakeWatch> watch,
                                      ConnectionLimits limits) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + limits.handshake;
  for (;;) {
    const Clock::time_point at = std::min(conn->reader.last_bytes_at() + limits.silence, give_up);
    if (Clock::now() >= at) break;
    watch->timer.expires_at(at);
    asio::error_code ec;
    co_await watch->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (watch->done) co_return;
  }
  watch->expired = true;
  close_under(*conn);
}

asio::awaitable<Status> session(CompanionSync self, tcp::socket socket, tcp::endpoint peer) {
  auto conn = std::make_shared<Connection>(std::move(socket));
  auto lines = std::make_shared<Lines>(conn->socket.get_executor(), 1);
  Closer closer{conn, lines};  // returning closes the connection
  const std::string addr = endpoint_text(peer);
  // The watch runs on this connection's strand, between the handshake's steps.
  auto watch = std::make_shared<HandshakeWatch>(conn->socket.get_executor());
  const ConnectionLimits& limits = self.inner->limits;
  // A newcomer that takes this connection's place closes it on its strand,
  // unless the handshake has ended by then.
  auto displace = [ex = conn->socket.get_executor(), c = std::weak_ptr<Connection>(conn),
                   w = std::weak_ptr<HandshakeWatch>(watch)](const std::string& reason) {
    asio::post(ex, [c, w, reason] {
      auto conn = c.lock();
      auto watch = w.lock();
      if (!conn || !watch || watch->done) return;
      watch->displaced = reason;
      close_under(*conn);
    });
  };
  HandshakeSlot slot = self.inner->handshakes.admit(peer.address(), limits.unauthenticated,
                                                    limits.unauthenticated_per_address, std::move(displace));
  asio::co_spawn(conn->socket.get_executor(), watch_handshake(conn, watch, limits), asio::detached);
  auto authed = co_await handshake(self, conn, addr, slot);
  watch->done = true;
  watch->timer.cancel();
  slot.release();
  if (!authed.ok()) {
    if (watch->displaced) co_return err(std::string(kDisplaced) + " (" + *watch->displaced + ")");
    co_return err(watch->expired ? "handshake timed out" : authed.error());
  }
  const std::string client_id = authed.value().client_id;
  bool drained = co_await drain(self, conn, client_id);
  if (!drained) co_return Status{};
  Status st = co_await live(self, conn, lines, addr, client_id);
  co_return st;
}

}  // namespace

asio::awaitable<Status> CompanionSync::serve_peer(tcp::socket socket, tcp::endpoint peer) const {
  return session(*this, std::move(socket), peer);
}

}  // namespace velmoa::companion_sync::service
