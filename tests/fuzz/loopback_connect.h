#pragma once
// Connecting a blocking socket on the loopback, through interruptions: a
// signal (libFuzzer's timers send them) can end connect(2) with EINTR while
// the connection goes on being made by itself; the next connect then finds it
// under way (EALREADY) or made (EISCONN).
#include <asio.hpp>

namespace velmoa::fuzz {

inline void connect_through_signals(asio::ip::tcp::socket& socket, const asio::ip::tcp::endpoint& to) {
  asio::error_code ec;
  for (;;) {
    socket.connect(to, ec);
    if (ec == asio::error::already_connected) return;  // made while the call was interrupted
    if (ec == asio::error::interrupted) continue;
    if (ec == asio::error::already_started) {
      socket.wait(asio::ip::tcp::socket::wait_write, ec);
      continue;
    }
    break;
  }
  if (ec) throw asio::system_error(ec, "connect");
}

}  // namespace velmoa::fuzz
