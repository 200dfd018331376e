#pragma once
// Namespace linux_impl, not linux: GNU C++ predefines `linux` as a macro.
// DNS-SD through the Avahi daemon on the system bus: each registration is an
// entry group with the host name's IPv4 address record (no reverse record:
// the address belongs to the machine's own name too) and the service.
#include "platform/dns_sd.h"

namespace velmoa::platform::linux_impl {

class AvahiDnsSd : public DnsSd {
 public:
  Result<std::shared_ptr<DnsSdResponder>> open_responder() override;
};

}  // namespace velmoa::platform::linux_impl
