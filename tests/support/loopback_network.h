#pragma once
// The companion listener on loopback only: binds 127.0.0.1 and advertises a
// given address (127.0.0.1 unless the test says otherwise, none for a machine
// without a usable address).
#include <optional>
#include <string>

#include "platform/local_network.h"

namespace velmoa::testing {

class LoopbackNetwork : public platform::LocalNetwork {
 public:
  explicit LoopbackNetwork(std::optional<std::string> advertised = std::string("127.0.0.1"))
      : advertised_(std::move(advertised)) {}
  std::string listen_address() override { return "127.0.0.1"; }
  std::optional<std::string> advertised_ipv4() override { return advertised_; }

 private:
  std::optional<std::string> advertised_;
};

}  // namespace velmoa::testing
