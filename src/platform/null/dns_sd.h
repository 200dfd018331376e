#pragma once
// DNS-SD where there is no responder: opening one fails with the reason.
#include <string>

#include "platform/dns_sd.h"

namespace velmoa::platform::null {

class NullDnsSd : public DnsSd {
 public:
  explicit NullDnsSd(std::string reason) : reason_(std::move(reason)) {}
  Result<std::shared_ptr<DnsSdResponder>> open_responder() override { return err(reason_); }

 private:
  std::string reason_;
};

}  // namespace velmoa::platform::null
