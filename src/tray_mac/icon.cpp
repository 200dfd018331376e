/*
 * Draws the tray icon into straight-alpha pixel buffers: a light disc and ring, plus an optional
 * coloured dot whose position and colour come from the overlay look. Each pixel is sampled on a 4
 * × 4 grid once against the base shapes and once against the dot, and the two coverages are
 * composited with the dot over the base. There is no dark edge layer here. icon_pair draws the
 * same look at 22 and 44 pixels.
 */
#include "tray_mac/icon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmoa::tray_mac {
namespace {

// The shapes, in points on the 22-point square (y downwards).
constexpr double kCentre = 11;
constexpr double kRingRadius = 9.1;  // the outline's centre line; the dot's centre lies on it
constexpr double kRingWidth = 1.5;
constexpr double kDiscRadius = 4.5;
constexpr double kDotRadius = 2.5;
constexpr int kSamples = 4;  // per axis and pixel, for smooth edges

struct Point {
  double x, y;
};

Point dot_centre(double degrees) {
  double a = degrees * std::numbers::pi / 180;
  // y grows downwards, so the sine is subtracted: at the default 145° the dot centre lies upper
  // left, near (3.5, 5.8).
  return {kCentre + kRingRadius * std::cos(a), kCentre - kRingRadius * std::sin(a)};
}

double coverage(int px, int py, double scale, auto inside) {
  int hits = 0;
  for (int sy = 0; sy < kSamples; ++sy)
    for (int sx = 0; sx < kSamples; ++sx) {
      // Samples are spread evenly inside the pixel, then divided by scale to land in points; at
      // size 44 the scale is 2, so pixel 0 samples from 0.0625 to 0.4375.
      double x = (px + (sx + 0.5) / kSamples) / scale;
      double y = (py + (sy + 0.5) / kSamples) / scale;
      if (inside(x, y)) ++hits;
    }
  return static_cast<double>(hits) / (kSamples * kSamples);
}

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

Rgb dot_colour(const platform::OverlayLook& look) {
  return look.kind == platform::OverlayLook::Kind::Attention ? kAttentionDot : kNormalDot;
}

double dot_angle(const platform::OverlayLook& look) {
  if (look.kind != platform::OverlayLook::Kind::Frame) return kDotAngle;
  // frame % kFrames wraps the count; frame 6 gives 145 − 90 = 55°.
  return kDotAngle - kFrameStep * static_cast<double>(look.frame % kFrames);
}

platform::IconPixmap draw_icon(const std::optional<platform::OverlayLook>& look, int size) {
  platform::IconPixmap img;
  if (size <= 0) return img;
  img.width = img.height = size;
  img.argb.assign(static_cast<std::size_t>(size) * size * 4, 0);
  const double scale = size / kIconPoints;
  std::optional<Point> dot;
  Rgb dot_rgb;
  if (look) {
    dot = dot_centre(dot_angle(*look));
    dot_rgb = dot_colour(*look);
  }
  auto base = [](double x, double y) {
    double d = std::hypot(x - kCentre, y - kCentre);
    return d <= kDiscRadius || std::abs(d - kRingRadius) <= kRingWidth / 2;
  };
  for (int py = 0; py < size; ++py)
    for (int px = 0; px < size; ++px) {
      // Straight (not premultiplied) colour: the dot laid over the base.
      double a_base = coverage(px, py, scale, base);
      double a_dot = dot ? coverage(px, py, scale,
                                    [&](double x, double y) { return std::hypot(x - dot->x, y - dot->y) <= kDotRadius; })
                         : 0;
      // The over operator on coverage: a dot coverage of 0.5 over a fully covered base gives 0.5 +
      // 1 × 0.5 = 1.
      double a = a_dot + a_base * (1 - a_dot);
      double r = 0, g = 0, b = 0;
      if (a > 0) {
        auto mix = [&](std::uint8_t top, std::uint8_t under) {
          // Colours are weighted by their share and divided by the total alpha to stay
          // unpremultiplied; without a look a_dot is 0, so the default black dot_rgb has no
          // effect.
          return (top * a_dot + under * a_base * (1 - a_dot)) / a;
        };
        r = mix(dot_rgb.r, kIconColour.r);
        g = mix(dot_rgb.g, kIconColour.g);
        b = mix(dot_rgb.b, kIconColour.b);
      }
      std::uint8_t* p = &img.argb[(static_cast<std::size_t>(py) * size + px) * 4];
      // Bytes go alpha, red, green, blue for each pixel; fully transparent pixels keep zero
      // colour.
      p[0] = to_byte(a * 255);
      p[1] = a > 0 ? to_byte(r) : 0;
      p[2] = a > 0 ? to_byte(g) : 0;
      p[3] = a > 0 ? to_byte(b) : 0;
    }
  return img;
}

std::vector<platform::IconPixmap> icon_pair(const std::optional<platform::OverlayLook>& look) {
  return {draw_icon(look, 22), draw_icon(look, 44)};
}

}  // namespace velmoa::tray_mac
