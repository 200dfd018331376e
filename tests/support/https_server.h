#pragma once
// A local HTTPS server for tests: its own certificate authority, a server
// certificate for 127.0.0.1 and localhost, files to serve and a record of
// every request. Listens on 127.0.0.1 only; stopped (by its PID) on
// destruction.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "util/json.h"

namespace velmoa::testing {

class LocalHttpsServer {
 public:
  // plain: serve plain HTTP instead (to test that it is refused).
  explicit LocalHttpsServer(bool plain = false);
  ~LocalHttpsServer();
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  bool ok() const { return pid_ > 0 && port_ > 0; }
  int port() const { return port_; }
  // "https://127.0.0.1:<port>" + path
  std::string url(const std::string& path) const;
  // The CA certificate that signs the server's certificate.
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  // Serves `bytes` at `path` (with an optional status code).
  void put(const std::string& path, const std::string& bytes, int status = 200) const;
  void remove(const std::string& path) const;
  // Every request so far: {"method","path","headers","body"}.
  std::vector<Json> requests() const;
  // Waits until at least n requests arrived (false after timeout_ms).
  bool wait_for_requests(std::size_t n, int timeout_ms = 5000) const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool plain_;
};

}  // namespace velmoa::testing
