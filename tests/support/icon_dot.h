#pragma once
// The tray icon's dot found in a square ARGB picture (bytes A, R, G, B per
// pixel, rows top to bottom): the opaque pixels of exactly one colour, how
// many there are and their centre's angle (degrees from the rightward axis
// towards the top, 0 to 360).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>

namespace velmoa::testing {

struct IconDot {
  int pixels = 0;
  double angle = 0;
};

inline IconDot find_icon_dot(std::span<const std::uint8_t> argb, int size, std::uint8_t r, std::uint8_t g,
                             std::uint8_t b) {
  IconDot d;
  double sx = 0, sy = 0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const std::uint8_t* q = &argb[(static_cast<std::size_t>(y) * size + x) * 4];
      if (q[0] == 255 && q[1] == r && q[2] == g && q[3] == b) {
        ++d.pixels;
        sx += x + 0.5;
        sy += y + 0.5;
      }
    }
  if (d.pixels) {
    double half = size / 2.0;
    double a = std::atan2(half - sy / d.pixels, sx / d.pixels - half) * 180 / std::numbers::pi;
    d.angle = a < 0 ? a + 360 : a;
  }
  return d;
}

}  // namespace velmoa::testing
