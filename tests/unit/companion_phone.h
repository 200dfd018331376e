#pragma once
// Test helpers for the companion link: a scripted phone that speaks the
// protocol over loopback, a tap on standard error, and an application with
// the companion service on headless facilities.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/features.h"
#include "companion_sync/service.h"
#include "host/app.h"
#include "host/runtime.h"
#include "support/fixed_computer_name.h"
#include "support/headless_app.h"
#include "support/loopback_network.h"
#include "support/memory_keychain.h"
#include "support/page_calls.h"
#include "support/recording_dns_sd.h"
#include "util/json.h"

namespace velmoa::testing {

inline std::vector<std::uint8_t> unhex(const std::string& h) {
  std::vector<std::uint8_t> out(h.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
  return out;
}

inline std::string hex_of(const std::uint8_t* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// HMAC-SHA-256 of the raw nonce bytes under the key, in lower-case hex.
inline std::string phone_hmac(const std::vector<std::uint8_t>& key, const std::string& nonce_hex) {
  std::vector<std::uint8_t> nonce = unhex(nonce_hex);
  crypto_auth_hmacsha256_state st;
  unsigned char mac[32];
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, nonce.data(), nonce.size());
  crypto_auth_hmacsha256_final(&st, mac);
  return hex_of(mac, 32);
}

inline std::string base64url_decode(const std::string& s) {
  std::string out(s.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), s.c_str(), s.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return {};
  out.resize(len);
  return out;
}

// A phone on a blocking socket; every wait has a time limit. It connects
// from `source` (an address of this machine, e.g. 127.0.0.3) when one is given.
class Phone {
 public:
  explicit Phone(std::uint16_t port, const std::string& host = "127.0.0.1", const std::string& source = "") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!source.empty()) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, source.c_str(), &from.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (connected_ && getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
      local_port_ = ntohs(local.sin_port);
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
      local_host_ = text;
    }
  }
  ~Phone() { close(); }
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  bool connected() const { return connected_; }
  // "127.0.0.1:<port>", as the desktop names this phone in its log lines.
  std::string address() const { return local_host_ + ":" + std::to_string(local_port_); }

  bool send_raw(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool send(const std::string& line) { return send_raw(line + "\n"); }
  bool send(const char* line) { return send(std::string(line)); }
  bool send(const Json& j) { return send(j.dump()); }

  // The next line without its line feed; none at the end of the stream or
  // after the time limit (timed_out() tells which).
  std::optional<std::string> read_line(int timeout_ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    timed_out_ = false;
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      if (eof_) return std::nullopt;
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0) {
        timed_out_ = true;
        return std::nullopt;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        eof_ = true;
        continue;
      }
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  Json read_json(int timeout_ms = 5000) {
    auto l = read_line(timeout_ms);
    if (!l) return Json();
    return Json::parse(*l, nullptr, false);
  }
  bool timed_out() const { return timed_out_; }
  // True when the desktop closed the connection (after any lines still unread).
  bool closed_by_desktop(int timeout_ms = 5000) {
    while (read_line(timeout_ms)) {
    }
    return eof_;
  }

  Json identify(const std::string& client_id, const std::string& name,
                const std::optional<std::string>& pairing_id = std::nullopt, int protocol = 2) {
    Json m = {{"type", "identify"}, {"protocol", protocol}, {"client_id", client_id}, {"client_name", name}};
    if (pairing_id) m["pairing_id"] = *pairing_id;
    send(m);
    return read_json();
  }

  // identify, hello, challenge, auth; the desktop's answer to the auth.
  Json authenticate(const std::string& client_id, const std::string& name, const std::vector<std::uint8_t>& key,
                    const std::optional<std::string>& pairing_id = std::nullopt) {
    hello_ = identify(client_id, name, pairing_id);
    if (!hello_.is_object() || hello_.value("type", "") != "hello") return hello_;
    Json challenge = read_json();
    if (!challenge.is_object() || challenge.value("type", "") != "challenge") return challenge;
    send(Json{{"type", "auth"}, {"hmac_hex", phone_hmac(key, challenge["nonce_hex"].get<std::string>())}});
    return read_json();
  }
  const Json& hello() const { return hello_; }

  // Ends the phone's side of the stream; the desktop's lines can still arrive.
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::uint16_t local_port_ = 0;
  std::string local_host_ = "127.0.0.1";
  std::string buf_;
  bool eof_ = false;
  bool timed_out_ = false;
  Json hello_;
};

// The desktop's answer was "authed".
inline bool authed(const Json& answer) { return answer.is_object() && answer.value("type", "") == "authed"; }

// Standard error into a file for as long as it lives.
class StderrTap {
 public:
  StderrTap() {
    path_ = std::filesystem::temp_directory_path() / ("velmoa-stderr-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrTap() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool has(const std::string& piece) const { return text().find(piece) != std::string::npos; }
  std::size_t count(const std::string& piece) const {
    std::string t = text();
    std::size_t n = 0;
    for (auto p = t.find(piece); p != std::string::npos; p = t.find(piece, p + 1)) ++n;
    return n;
  }
  bool wait_for(const std::string& piece, int timeout_ms = 5000) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (has(piece)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return has(piece);
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

inline bool wait_until(const std::function<bool()>& cond, int timeout_ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

// The application with the companion service on fakes: an in-memory
// keychain, a recording DNS-SD responder and a loopback-only listener. Build
// the files it should find first, then start().
class CompanionApp {
 public:
  // The features over the data folder of the test's home as it is now.
  explicit CompanionApp(std::optional<std::string> advertised = std::string("127.0.0.1"))
      : features(commands::build_features(config::app_data_dir(), nullptr, {})),
        network_(std::make_shared<testing::LoopbackNetwork>(std::move(advertised))) {}
  ~CompanionApp() {
    sync.reset();
    if (!app) return;
    // A command task that has answered may still hold the application for a
    // moment; the last handle must go here, not on a worker (which would then
    // have to join itself).
    auto core = app->core();
    app.reset();
    wait_until([&] { return core.use_count() == 1; }, 10000);
    core.reset();  // joins the runtime before the folder goes
  }

  void start(std::shared_ptr<platform::LocalNetwork> network = nullptr) {
    companion_sync::service::ServiceFacilities facilities{
        real_keychain ? real_keychain : std::shared_ptr<platform::Keychain>(keychain),
        real_dns_sd ? real_dns_sd : std::shared_ptr<platform::DnsSd>(dns),
        system_network ? nullptr : (network ? network : std::shared_ptr<platform::LocalNetwork>(network_)),
        std::make_shared<testing::FixedComputerName>("Test Desk")};
    host::Builder b;
    b.invoke_handler(commands::handler(commands::build_command_table(features)));
    app.emplace(testing::headless_app(b, backend, host::AppContext{}, 4));
    app->listen(companion_sync::service::kStateEvent, [this](const Json& payload) {
      std::lock_guard lock(mu_);
      ++events_;
      last_ = payload;
    });
    sync.emplace(companion_sync::service::start(*app, features.settings, features.companion, facilities, limits));
    app->manage(std::make_shared<companion_sync::service::CompanionSync>(*sync));
  }

  host::Answer call(const std::string& name, Json args = Json::object()) {
    return testing::page_invoke_sync(*app, *backend, name, std::move(args));
  }

  // Runs a coroutine on the application's runtime and waits for its value.
  template <class T>
  T run(std::function<asio::awaitable<T>()> make) {
    std::promise<T> p;
    auto f = p.get_future();
    asio::co_spawn(app->runtime().context(), make(), [&p](std::exception_ptr e, T v) {
      if (e)
        p.set_exception(e);
      else
        p.set_value(std::move(v));
    });
    return f.get();
  }

  std::size_t events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  Json last_event() const {
    std::lock_guard lock(mu_);
    return last_;
  }
  bool wait_events(std::size_t n, int timeout_ms = 5000) const {
    return wait_until([&] { return events() >= n; }, timeout_ms);
  }

  // The listener that starts at launch (a phone was paired) is up and has
  // told the page so.
  bool wait_running(int timeout_ms = 5000) {
    return wait_until([&] { return events() >= 1 && status()["running"] == true; }, timeout_ms);
  }

  Json status() {
    auto a = call("companion_status");
    return a.value;
  }
  std::uint16_t port() { return status()["port"].get<std::uint16_t>(); }

  // Starts a pairing through the page command; the decoded payload.
  Json start_pairing() {
    auto a = call("companion_start_pairing");
    if (!a.ok) return Json();
    return Json::parse(base64url_decode(a.value["payload_b64"].get<std::string>()));
  }

  // A phone that is paired already: its secret in the keychain, its record in
  // the device file.
  std::vector<std::uint8_t> provision(const std::string& client_id, const std::string& name = "Phone") {
    std::vector<std::uint8_t> key(32);
    randombytes_buf(key.data(), key.size());
    keychain->add("com.velmoa.breathing.companion", "client." + client_id, key);
    (void)stores().devices->upsert(client_id, name, "2026-01-01T00:00:00Z");
    return key;
  }

  // The companion's files, the ones the service and the commands use.
  const companion_sync::Stores& stores() const { return features.companion; }

  commands::Features features;
  std::shared_ptr<testing::TestBackend> backend = std::make_shared<testing::TestBackend>();
  std::shared_ptr<testing::MemoryKeychain> keychain = std::make_shared<testing::MemoryKeychain>();
  std::shared_ptr<testing::RecordingDnsSd> dns = std::make_shared<testing::RecordingDnsSd>();
  std::optional<host::App> app;
  std::optional<companion_sync::service::CompanionSync> sync;
  companion_sync::service::ConnectionLimits limits;  // set before start()

  // For the integration tests: real backends in place of the fakes, and the
  // listener on every interface of the test's own network namespace.
  std::shared_ptr<platform::Keychain> real_keychain;
  std::shared_ptr<platform::DnsSd> real_dns_sd;
  bool system_network = false;

 private:
  std::shared_ptr<testing::LoopbackNetwork> network_;
  mutable std::mutex mu_;
  std::size_t events_ = 0;  // only the count and the last are kept
  Json last_;
};

}  // namespace velmoa::testing
