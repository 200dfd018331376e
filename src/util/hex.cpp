/*
 * Turns bytes into lower-case hexadecimal text, two digits per byte, high nibble first: byte 0xa7
 * gives "a7".
 */
#include "util/hex.h"

namespace velmoa::util::hex {

std::string encode(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace velmoa::util::hex
