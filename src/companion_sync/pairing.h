#pragma once
// One-shot pairing secrets and the payload the pairing QR code carries.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "util/result.h"

namespace velmoa::companion_sync::pairing {

using platform::MonoClock;
inline constexpr std::chrono::seconds kPairingLifetime{90};

struct PendingPairing {
  std::vector<std::uint8_t> secret;  // 32 bytes
  MonoClock::time_point expires_at;
};

// What the QR code encodes; the fields are also the JSON key order.
struct QrPayload {
  std::uint32_t v = 1;
  std::string server_id;
  std::string server_name;
  std::string host;
  std::uint16_t port = 0;
  std::string pairing_id;  // 32 lower-case hex digits
  std::string secret_hex;  // 64 lower-case hex digits

  // Unpadded base64url of the compact JSON object, or "qr encode: ...".
  Result<std::string> encode() const;
};

// The pending pairings by id. It has no lock of its own: its owner guards it.
class PairingManager {
 public:
  // Adds a pending pairing with a new id and secret, valid for 90 s.
  QrPayload start(const std::string& server_id, const std::string& server_name, const std::string& host,
                  std::uint16_t port, MonoClock::time_point now = MonoClock::now());
  // Removes every pending pairing.
  void clear() { pending_.clear(); }
  // Purges the expired entries, then removes and returns the secret of the
  // given id (exact match), if it is pending.
  std::optional<std::vector<std::uint8_t>> consume(const std::string& pairing_id,
                                                   MonoClock::time_point now = MonoClock::now());
  // The longest time left among the pending pairings (an expired one counts
  // as zero); none without any.
  std::optional<MonoClock::duration> time_remaining(MonoClock::time_point now = MonoClock::now()) const;
  bool any_pending() const { return !pending_.empty(); }

 private:
  std::unordered_map<std::string, PendingPairing> pending_;
};

// RFC 4648 section 5, without padding.
std::string base64url(std::string_view bytes);

// The QR code of the text (level M, smallest version, automatic modes) as an
// SVG document: quiet zone of 4 modules, module side max(1, ceil(220 / (N + 8)))
// pixels, dark "#111" on "#fff", one path. Errors are "qr: " and the cause.
Result<std::string> qr_svg(std::string_view text);

}  // namespace velmoa::companion_sync::pairing
