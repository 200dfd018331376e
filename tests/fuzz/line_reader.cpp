// The bytes of one phone connection, framed into lines by the line reader.
// The first byte picks the line bound; the rest is what the phone sends
// before it closes its side.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "companion_sync/protocol.h"
#include "loopback_connect.h"

using namespace velmoa::companion_sync;
using asio::ip::tcp;

namespace {

struct Loopback {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Loopback* net = new Loopback();
  if (size == 0) return 0;
  const std::size_t max_line = 1 + data[0] % 64;
  const std::string sent(reinterpret_cast<const char*>(data) + 1, size - 1);

  tcp::socket phone(net->io), desktop(net->io);
  velmoa::fuzz::connect_through_signals(phone, net->acceptor.local_endpoint());
  net->acceptor.accept(desktop);
  asio::write(phone, asio::buffer(sent));
  phone.shutdown(tcp::socket::shutdown_send);

  std::string joined;
  bool failed = false;
  protocol::LineReader reader(desktop, max_line);
  asio::co_spawn(
      net->io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto line = co_await reader.read_line();
          if (!line.ok()) {
            failed = true;
            co_return;
          }
          if (!line.value()) co_return;
          const std::string& l = *line.value();
          // A line is never empty, never longer than the bound plus its line
          // feed, and holds a line feed only at its end.
          if (l.empty() || l.size() > max_line + 1 || l.find('\n') < l.size() - 1) std::abort();
          joined += l;
        }
      },
      asio::detached);
  net->io.restart();
  net->io.run();
  // Without a refusal, the lines are exactly the bytes sent.
  if (!failed && joined != sent) std::abort();
  if (failed && sent.compare(0, joined.size(), joined) != 0) std::abort();
  return 0;
}
