#pragma once
// Where the companion listener binds and which address it advertises. Without
// this facility the listener binds every IPv4 interface and advertises the
// address of the interface toward the Internet; tests provide a loopback one.
#include <optional>
#include <string>

namespace velmoa::platform {

class LocalNetwork {
 public:
  virtual ~LocalNetwork() = default;
  // The IPv4 address the listener binds, e.g. "0.0.0.0" or "127.0.0.1".
  virtual std::string listen_address() = 0;
  // The IPv4 address to advertise; none when there is no usable one.
  virtual std::optional<std::string> advertised_ipv4() = 0;
};

}  // namespace velmoa::platform
