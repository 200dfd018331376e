#pragma once
// A DNS-SD responder that only records what it was asked to advertise. Each
// step can be made to fail.
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dns_sd.h"

namespace velmoa::testing {

class RecordingDnsSd : public platform::DnsSd {
 public:
  Result<std::shared_ptr<platform::DnsSdResponder>> open_responder() override;

  void fail_open(std::optional<std::string> message);
  void fail_register(std::optional<std::string> message);

  std::size_t opened() const;
  // Responders opened and not yet released.
  std::size_t alive() const;
  std::vector<platform::DnsSdService> registered() const;

 private:
  class Responder;
  friend class Responder;

  mutable std::mutex mu_;
  std::optional<std::string> open_failure_;
  std::optional<std::string> register_failure_;
  std::size_t opened_ = 0;
  std::size_t alive_ = 0;
  std::vector<platform::DnsSdService> registered_;
};

}  // namespace velmoa::testing
