/*
 * Creates one-shot pairing secrets and the payload a phone needs to reach this host and prove it
 * holds the secret. start draws a 16-byte id and a 32-byte secret, files the secret under the hex
 * id with a 90 s expiry, and returns both in hex inside the payload. consume later trades the id
 * for the secret exactly once. encode turns the payload into compact JSON and then into base64url,
 * and qr_svg draws any text as a QR code SVG.
 */
#include "companion_sync/pairing.h"

#include <qrencode.h>
#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "companion_sync/text.h"
#include "util/fatal.h"
#include "util/hex.h"
#include "util/json.h"
#include "util/sodium.h"

namespace velmoa::companion_sync::pairing {
namespace {

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  randombytes_buf(b.data(), b.size());
  return b;
}

}  // namespace

QrPayload PairingManager::start(const std::string& server_id, const std::string& server_name, const std::string& host,
                                std::uint16_t port, MonoClock::time_point now) {
  // libsodium must be initialised before randombytes_buf is called. Without it no secret can be
  // drawn, so the failure is fatal.
  if (!util::sodium::start()) fatal("no secure random source");
  std::string id = util::hex::encode(random_bytes(16));
  std::vector<std::uint8_t> secret = random_bytes(32);
  QrPayload p;
  p.server_id = server_id;
  p.server_name = server_name;
  p.host = host;
  p.port = port;
  p.pairing_id = id;
  p.secret_hex = util::hex::encode(secret);
  // start never removes entries, so every call adds one more pending pairing. start_pairing calls
  // clear first.
  pending_[id] = PendingPairing{std::move(secret), now + kPairingLifetime};
  return p;
}

std::optional<std::vector<std::uint8_t>> PairingManager::consume(const std::string& pairing_id,
                                                                 MonoClock::time_point now) {
  // Expired entries are purged only here, so time_remaining and any_pending can still see expired
  // ones.
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.expires_at <= now)
      it = pending_.erase(it);
    else
      ++it;
  }
  auto it = pending_.find(pairing_id);
  if (it == pending_.end()) return std::nullopt;
  // The secret is moved out and its entry erased, so a second consume with the same id returns
  // none.
  std::vector<std::uint8_t> secret = std::move(it->second.secret);
  pending_.erase(it);
  return secret;
}

// Example: one entry with 30 s left and one already expired gives 30 s. When every entry has
// expired the result is zero, not none.
std::optional<MonoClock::duration> PairingManager::time_remaining(MonoClock::time_point now) const {
  if (pending_.empty()) return std::nullopt;
  MonoClock::duration best = MonoClock::duration::zero();
  for (const auto& [id, p] : pending_) {
    if (p.expires_at > now && p.expires_at - now > best) best = p.expires_at - now;
  }
  return best;
}

Result<std::string> QrPayload::encode() const {
  OrderedJson j = OrderedJson::object();
  j["v"] = v;
  j["server_id"] = server_id;
  j["server_name"] = server_name;
  j["host"] = host;
  j["port"] = port;
  j["pairing_id"] = pairing_id;
  j["secret_hex"] = secret_hex;
  std::string compact;
  compact.reserve(128);
  try {
    // The strict handler throws on a string that is not valid UTF-8, such as a server name, and
    // that exception becomes a "qr encode" error. An indent of -1 gives the compact form.
    compact = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return err(std::string("qr encode: ") + e.what());
  }
  return base64url(compact);
}

std::string base64url(std::string_view bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The encoded length includes a terminating NUL, and strlen trims the string back to the
  // characters actually written.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

Result<std::string> qr_svg(std::string_view text) {
  std::string data(text);
  // errno is cleared first so that a null result's cause can be read from it. ERANGE means the
  // data is too long, and an unset errno is reported as EINVAL.
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                       &QRcode_free);
  if (!code) {
    int e = errno;
    if (e == ERANGE) return err("qr: data too long");
    return err(std::string("qr: ") + std::strerror(e ? e : EINVAL));
  }
  const int n = code->width;
  // Example: a 21-module code gives n + 8 = 29, so side = (220 + 28) / 29 = 8 and size = 29 × 8 =
  // 232 pixels.
  const int side = std::max(1, (220 + (n + 8) - 1) / (n + 8));
  const int size = (n + 8) * side;
  const std::string s = std::to_string(side);
  std::string path;
  path.reserve(static_cast<std::size_t>(n) * n * 8);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // The low bit marks a dark module. Each dark module becomes a side × side square shifted by
      // the 4-module quiet zone; with side 8, the module at (0, 0) becomes "M32 32h8v8h-8z".
      if (!(code->data[y * n + x] & 1)) continue;
      path += "M" + std::to_string((x + 4) * side) + " " + std::to_string((y + 4) * side) + "h" + s + "v" + s + "h-" +
              s + "z";
    }
  }
  const std::string z = std::to_string(size);
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + z + "\" height=\"" + z +
         "\" viewBox=\"0 0 " + z + " " + z + "\" shape-rendering=\"crispEdges\">";
  // The white rectangle covers the whole image, quiet zone included.
  svg += "<rect x=\"0\" y=\"0\" width=\"" + z + "\" height=\"" + z + "\" fill=\"#fff\"/>";
  svg += "<path fill=\"#111\" d=\"" + path + "\"/>";
  svg += "</svg>";
  return svg;
}

}  // namespace velmoa::companion_sync::pairing
