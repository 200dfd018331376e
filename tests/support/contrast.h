#pragma once
// How well one colour reads on another: relative luminance of an sRGB colour
// and the contrast ratio of two colours, (lighter + 0.05) / (darker + 0.05),
// from 1 (the same) to 21 (black on white), as accessibility guidelines
// measure them. A line or shape reads against its ground from 3 up.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmoa::testing {

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
};

inline double relative_luminance(Colour c) {
  auto linear = [](std::uint8_t v) {
    double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

inline double contrast_ratio(Colour a, Colour b) {
  double la = relative_luminance(a), lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace velmoa::testing
