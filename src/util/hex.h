#pragma once
// Bytes as lower-case hexadecimal text.
#include <cstdint>
#include <span>
#include <string>

namespace velmoa::util::hex {

// Each byte as two lower-case hexadecimal digits, in order.
std::string encode(std::span<const std::uint8_t> bytes);

}  // namespace velmoa::util::hex
