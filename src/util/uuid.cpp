/*
 * Draws 16 bytes from libsodium's random source and sets the version 4 and variant bits that RFC
 * 4122 fixes. It then hex-encodes the bytes and splits them into 8-4-4-4-12 groups; the program
 * stops through fatal if libsodium cannot start.
 */
#include "util/uuid.h"

#include <sodium.h>

#include <cstdint>

#include "util/fatal.h"
#include "util/hex.h"
#include "util/sodium.h"

namespace velmoa::util::uuid {

std::string new_v4() {
  if (!util::sodium::start()) fatal("no secure random source");
  std::uint8_t b[16];
  randombytes_buf(b, sizeof b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string h = util::hex::encode(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace velmoa::util::uuid
