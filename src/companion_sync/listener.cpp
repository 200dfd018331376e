// The listener: binding, the DNS-SD advertisement, and the accept loop that
// gives every connection its own peer session.
#include <chrono>

#include "companion_sync/service.h"
#include "companion_sync/tasks.h"

namespace velmoa::companion_sync::service {
namespace {

using asio::ip::tcp;

// Runs one peer's session to its end. A failed status is logged with the peer's address; a clean
// end leaves no log line.
asio::awaitable<void> serve_and_log(CompanionSync self, tcp::socket socket, tcp::endpoint peer) {
  Status st = co_await self.serve_peer(std::move(socket), peer);
  if (!st.ok()) log("peer " + endpoint_text(peer) + " ended: " + st.error());
}

// The shared pointer keeps the acceptor alive after start_listener returns. After an accept error
// the loop waits 500 ms before trying again, so a repeating error cannot spin it, and any error
// from that wait is ignored.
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
    // Errors from remote_endpoint and set_option are not checked, and the session is started
    // either way.
    tcp::endpoint peer = socket.remote_endpoint(ec);
    // Short lines, each answered: none may wait for the one before to be
    // acknowledged.
    socket.set_option(tcp::no_delay(true), ec);
    // Spawned on the strand the socket was built with, so the whole session runs on that strand.
    spawn_logged(strand, serve_and_log(self, std::move(socket), peer));
  }
}

// A port already recorded means the listener is up, and the call succeeds at once. Otherwise it
// binds port 0 (a free port) on the network's listen address, or on all IPv4 interfaces, and
// advertises it over DNS-SD. Host, port and responder are recorded only after registration
// succeeds, so any earlier failure records nothing and a later call starts over.
asio::awaitable<Status> start_listener(CompanionSync self) {
  auto& sh = *self.inner;
  {
    auto g = co_await sh.inner.lock();
    if (g->port) co_return Status{};
  }
  const std::string bind_addr = sh.network ? sh.network->listen_address() : "0.0.0.0";
  auto acceptor = std::make_shared<tcp::acceptor>(sh.executor);
  asio::error_code ec;
  // Each step runs only if the one before it succeeded, and the first error is reported as "bind:
  // ...".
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

}  // namespace

// The port check runs under a separate lock that is released before binding. The starting mutex
// keeps two concurrent callers from both passing that check and binding twice.
asio::awaitable<Status> CompanionSync::ensure_listener_started() const {
  AsyncMutex::Guard starting = co_await inner->starting.lock();
  Status st = co_await start_listener(*this);
  co_return st;
}

}  // namespace velmoa::companion_sync::service
