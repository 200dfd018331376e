// The fuzz targets' loopback connection goes on through a connect(2) that a
// signal interrupted, as libFuzzer's timers do now and then.
#include <dlfcn.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "fuzz/loopback_connect.h"

namespace {

std::atomic<int> g_interrupt_after = 0;   // calls that make the connection, then answer EINTR
std::atomic<int> g_interrupt_before = 0;  // calls that answer EINTR without trying

}  // namespace

// Stands in for the C library's connect in this test program; with nothing
// asked it is the real one.
extern "C" int connect(int fd, const struct sockaddr* addr, socklen_t len) {
  using Real = int (*)(int, const struct sockaddr*, socklen_t);
  static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "connect"));
  if (g_interrupt_before > 0) {
    --g_interrupt_before;
    errno = EINTR;
    return -1;
  }
  int rc = real(fd, addr, len);
  if (rc == 0 && g_interrupt_after > 0) {
    --g_interrupt_after;
    errno = EINTR;
    return -1;
  }
  return rc;
}

namespace velmoa {
namespace {

using asio::ip::tcp;

TEST(FuzzLoopback, ConnectGoesOnThroughInterruptions) {
  struct Case {
    const char* what;
    int before, after;
  };
  for (Case c : {Case{"uninterrupted", 0, 0}, Case{"interrupted while the connection was made", 0, 1},
                 Case{"interrupted before it was tried, twice", 2, 0}, Case{"both", 1, 1}}) {
    SCOPED_TRACE(c.what);
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket phone(io), desktop(io);
    g_interrupt_before = c.before;
    g_interrupt_after = c.after;
    EXPECT_NO_THROW(fuzz::connect_through_signals(phone, acceptor.local_endpoint()));
    EXPECT_EQ(g_interrupt_before + g_interrupt_after, 0);
    g_interrupt_before = g_interrupt_after = 0;
    asio::error_code ec;
    phone.remote_endpoint(ec);
    EXPECT_FALSE(ec) << "not connected: " << ec.message();
    if (ec) continue;
    acceptor.accept(desktop);
    asio::write(phone, asio::buffer("x", 1));
    char got = 0;
    asio::read(desktop, asio::buffer(&got, 1));
    EXPECT_EQ(got, 'x');
  }
  // A refusal is still a refusal.
  asio::io_context io;
  tcp::endpoint closed;
  {
    tcp::acceptor gone(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    closed = gone.local_endpoint();
  }
  tcp::socket phone(io);
  EXPECT_THROW(fuzz::connect_through_signals(phone, closed), asio::system_error);
}

}  // namespace
}  // namespace velmoa
