#pragma once
// Hostile connections against the companion listener, for the attack test
// and the benchmark: from one source address of this machine, on a thread of
// their own, up to a number open at once and a number in all. Each kind
// behaves as a sender that never authenticates; when the desktop closes one,
// the next is opened in its place.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace velmoa::testing {

class Attacker {
 public:
  enum Kind {
    Idle,          // connects and says nothing
    Slowloris,     // an identify that never ends, one byte per drip
    Garbage,       // random bytes and a line feed
    Oversized,     // 70,000 bytes without a line feed
    HalfClosed,    // connects and ends its sending side at once
    UnknownPhone,  // a well-formed identify of a phone nobody paired
    Brackets,      // 60,000 '[' and a line feed (a line short enough to be parsed)
    kKinds
  };
  static const char* name(Kind k) {
    static const char* names[] = {"idle", "slowloris", "garbage", "oversized", "half-closed", "unknown phone",
                                  "brackets"};
    return names[k];
  }

  struct Plan {
    std::string source;  // e.g. 127.0.0.2
    std::string target = "127.0.0.1";
    std::uint16_t port = 0;
    std::vector<Kind> kinds;  // taken in turn
    std::size_t concurrent = 32;
    std::size_t total = 0;  // 0: until stopped
    std::chrono::milliseconds drip{1000};
  };

  explicit Attacker(Plan plan) : plan_(std::move(plan)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Attacker() { stop(); }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;

  // Closes what is still open; the counts stay.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  std::size_t opened() const { return opened_; }
  std::size_t open_now() const { return open_now_; }
  // Every connection of the plan's total has been opened and has ended.
  bool finished() const { return finished_; }
  // Ended by the desktop (closed or reset), per kind.
  std::array<std::size_t, kKinds> ended_by_desktop() const {
    std::lock_guard lock(mu_);
    return ended_;
  }
  std::size_t connect_failures() const { return connect_failures_; }

 private:
  struct Conn {
    int fd = -1;
    Kind kind = Idle;
    bool connecting = true;
    std::string out;  // still to send
    std::size_t sent = 0;
    std::chrono::steady_clock::time_point next_drip;
    std::size_t drip_at = 0;
  };

  static std::string slow_identify() {
    return R"({"type":"identify","protocol":2,"client_id":"slow","client_name":")" + std::string(60000, 's');
  }

  bool open_one(Kind kind, std::vector<Conn>& conns) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, plan_.source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(plan_.port);
    inet_pton(AF_INET, plan_.target.c_str(), &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
      ::close(fd);
      ++connect_failures_;
      return false;
    }
    Conn c;
    c.fd = fd;
    c.kind = kind;
    c.next_drip = std::chrono::steady_clock::now();
    switch (kind) {
      case Garbage: {
        std::uniform_int_distribution<int> byte(0, 255);
        for (int i = 0; i < 200; ++i) c.out += static_cast<char>(byte(rng_));
        c.out += '\n';
        break;
      }
      case Oversized: c.out.assign(70000, 'a'); break;
      case UnknownPhone:
        c.out = R"({"type":"identify","protocol":2,"client_id":"intruder-)" + std::to_string(opened_) +
                R"(","client_name":"x"})" + "\n";
        break;
      case Brackets: c.out = std::string(60000, '[') + "\n"; break;
      default: break;
    }
    conns.push_back(std::move(c));
    ++opened_;
    return true;
  }

  void end(Conn& c, bool by_desktop) {
    if (by_desktop) {
      std::lock_guard lock(mu_);
      ++ended_[c.kind];
    }
    ::close(c.fd);
    c.fd = -1;
  }

  // Sends what the connection has to send now; false once the desktop has
  // closed it.
  bool pump(Conn& c) {
    if (c.kind == Slowloris) {
      static const std::string identify = slow_identify();
      auto now = std::chrono::steady_clock::now();
      if (now < c.next_drip || c.drip_at >= identify.size()) return true;
      ssize_t n = ::send(c.fd, identify.data() + c.drip_at, 1, MSG_NOSIGNAL);
      if (n < 0) return errno == EAGAIN;
      c.drip_at += static_cast<std::size_t>(n);
      c.next_drip = now + plan_.drip;
      return true;
    }
    while (c.sent < c.out.size()) {
      ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
      if (n < 0) return errno == EAGAIN;
      c.sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  void run() {
    std::vector<Conn> conns;
    std::vector<pollfd> fds;
    char scratch[16384];
    while (!stop_) {
      while (conns.size() < plan_.concurrent && (plan_.total == 0 || opened_ < plan_.total) && !stop_) {
        const Kind kind = plan_.kinds[opened_ % plan_.kinds.size()];
        if (!open_one(kind, conns)) break;
      }
      open_now_ = conns.size();
      if (conns.empty()) {
        if (plan_.total != 0 && opened_ >= plan_.total) finished_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      fds.clear();
      for (const Conn& c : conns) {
        short ev = POLLIN;
        if (c.connecting || c.sent < c.out.size()) ev |= POLLOUT;
        fds.push_back({c.fd, ev, 0});
      }
      ::poll(fds.data(), fds.size(), 20);
      for (std::size_t i = 0; i < conns.size(); ++i) {
        Conn& c = conns[i];
        const short re = fds[i].revents;
        if (c.connecting && (re & (POLLOUT | POLLERR | POLLHUP))) {
          int err = 0;
          socklen_t len = sizeof err;
          ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
          if (err != 0) {
            ++connect_failures_;
            end(c, false);
            continue;
          }
          c.connecting = false;
          if (c.kind == HalfClosed) ::shutdown(c.fd, SHUT_WR);
        }
        if (c.connecting) continue;
        if (re & (POLLIN | POLLERR | POLLHUP)) {
          ssize_t n = ::recv(c.fd, scratch, sizeof scratch, 0);
          if (n == 0 || (n < 0 && errno != EAGAIN)) {
            end(c, true);
            continue;
          }
        }
        if (!pump(c)) end(c, true);
      }
      std::erase_if(conns, [](const Conn& c) { return c.fd < 0; });
    }
    for (Conn& c : conns) end(c, false);
    open_now_ = 0;
  }

  Plan plan_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<std::size_t> opened_{0};
  std::atomic<std::size_t> open_now_{0};
  std::atomic<std::size_t> connect_failures_{0};
  mutable std::mutex mu_;
  std::array<std::size_t, kKinds> ended_{};
  std::mt19937 rng_{12345};
};

}  // namespace velmoa::testing
