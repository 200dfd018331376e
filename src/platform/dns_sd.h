#pragma once
// A DNS-SD (multicast DNS) responder that advertises services of this host.
#include <cstdint>
#include <memory>
#include <string>

#include "util/result.h"

namespace velmoa::platform {

// One advertised service: an instance of a type on a named host with one
// IPv4 address and a port, without TXT properties.
struct DnsSdService {
  std::string instance_name;  // e.g. "Velmoa"
  std::string service_type;   // e.g. "_velmoa._tcp.local."
  std::string host_name;      // e.g. "velmoa-mac.local."
  std::string ipv4;           // dotted decimal
  std::uint16_t port = 0;
};

// Checks the names and the address and gives the description, or the reason
// it is not a valid service.
Result<DnsSdService> describe_service(std::string instance_name, std::string service_type, std::string host_name,
                                      std::string ipv4, std::uint16_t port);

// A connection to the responder. Registrations live as long as it does.
class DnsSdResponder {
 public:
  virtual ~DnsSdResponder() = default;
  virtual Status register_service(const DnsSdService& service) = 0;
};

class DnsSd {
 public:
  virtual ~DnsSd() = default;
  // Connects to the system's responder.
  virtual Result<std::shared_ptr<DnsSdResponder>> open_responder() = 0;
};

}  // namespace velmoa::platform
