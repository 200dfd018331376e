/*
 * Checks a service description before it is advertised. describe_service tests, in this order, the
 * instance label, the type's "_name._tcp.local." or "_name._udp.local." shape, a single-label host
 * under ".local.", a dotted IPv4 address and a non-zero port. It returns the first failure's text,
 * or the moved-in fields.
 */
#include "platform/dns_sd.h"

#include <arpa/inet.h>

namespace velmoa::platform {
namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A DNS label: 1 to 63 bytes.
bool valid_label(const std::string& l) { return !l.empty() && l.size() <= 63; }

}  // namespace

Result<DnsSdService> describe_service(std::string instance_name, std::string service_type, std::string host_name,
                                      std::string ipv4, std::uint16_t port) {
  if (!valid_label(instance_name)) return err("instance name must be 1 to 63 bytes");
  // "_name._tcp.local." or "_name._udp.local."
  if (!ends_with(service_type, ".local.")) return err("service type must end with '.local.': " + service_type);
  // Strips the 7 bytes of ".local.", so "_velmoa._tcp.local." becomes "_velmoa._tcp".
  std::string bare = service_type.substr(0, service_type.size() - 7);
  // For "_velmoa._tcp" the dot sits at 7: the rest must be exactly "._tcp" or "._udp", and the
  // name "velmoa" must be 1 to 15 bytes. An empty remainder finds no dot and fails before bare[0]
  // is read.
  auto dot = bare.find('.');
  if (dot == std::string::npos || bare[0] != '_' || (bare.substr(dot) != "._tcp" && bare.substr(dot) != "._udp") ||
      !valid_label(bare.substr(1, dot - 1)) || dot - 1 > 15)
    return err("service type must look like _name._tcp.local.: " + service_type);
  // The size check needs at least one byte before ".local."; "velmoa-mac.local." leaves the label
  // "velmoa-mac".
  if (!ends_with(host_name, ".local.") || host_name.size() <= 7 || !valid_label(host_name.substr(0, host_name.size() - 7)))
    return err("host name must be a single label followed by '.local.': " + host_name);
  in_addr a{};
  if (inet_pton(AF_INET, ipv4.c_str(), &a) != 1) return err("not an IPv4 address: " + ipv4);
  if (port == 0) return err("port must not be 0");
  return DnsSdService{std::move(instance_name), std::move(service_type), std::move(host_name), std::move(ipv4), port};
}

}  // namespace velmoa::platform
