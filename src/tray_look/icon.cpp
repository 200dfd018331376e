#include "tray_look/icon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace velmoa::tray_look {
namespace {

// The shapes, in points on the 22-point square (y downwards).
constexpr double kCentre = 11;
constexpr double kRingRadius = 9.1;  // the outline's centre line; the dot's centre lies on it
constexpr double kRingWidth = 1.5;
constexpr double kDiscRadius = 4.5;
constexpr double kDotRadius = 2.5;
constexpr double kEdgeWidth = 0.9;  // the dark line round the light shapes and the dot
constexpr int kSamples = 4;  // per axis and pixel, for smooth edges

struct Point {
  double x, y;
};

Point dot_centre(double degrees) {
  double a = degrees * std::numbers::pi / 180;
  return {kCentre + kRingRadius * std::cos(a), kCentre - kRingRadius * std::sin(a)};
}

// How far a point lies outside the light shapes (negative inside).
double outside_light(double x, double y) {
  double d = std::hypot(x - kCentre, y - kCentre);
  return std::min(d - kDiscRadius, std::abs(d - kRingRadius) - kRingWidth / 2);
}

// The share of a pixel's samples for which each of the layers' tests holds.
template <std::size_t N, class Inside>
std::array<double, N> coverage(int px, int py, double scale, Inside inside) {
  std::array<int, N> hits{};
  for (int sy = 0; sy < kSamples; ++sy)
    for (int sx = 0; sx < kSamples; ++sx) {
      double x = (px + (sx + 0.5) / kSamples) / scale;
      double y = (py + (sy + 0.5) / kSamples) / scale;
      std::array<bool, N> in = inside(x, y);
      for (std::size_t i = 0; i < N; ++i) hits[i] += in[i];
    }
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<double>(hits[i]) / (kSamples * kSamples);
  return out;
}

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

Rgb dot_colour(const platform::OverlayLook& look) {
  return look.kind == platform::OverlayLook::Kind::Attention ? kAttentionDot : kNormalDot;
}

double dot_angle(const platform::OverlayLook& look) {
  if (look.kind != platform::OverlayLook::Kind::Frame) return kDotAngle;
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
  for (int py = 0; py < size; ++py)
    for (int px = 0; px < size; ++px) {
      // Three layers, bottom up: the dark edge, the light shapes, the dot.
      auto [a_edge, a_base, a_dot] = coverage<3>(px, py, scale, [&](double x, double y) {
        double light = outside_light(x, y);
        double dot_out = dot ? std::hypot(x - dot->x, y - dot->y) - kDotRadius : 1e9;
        return std::array<bool, 3>{std::min(light, dot_out) <= kEdgeWidth, light <= 0, dot_out <= 0};
      });
      // Straight (not premultiplied) colour: each layer over those below.
      double a_under = a_base + a_edge * (1 - a_base);
      double a = a_dot + a_under * (1 - a_dot);
      double r = 0, g = 0, b = 0;
      if (a > 0) {
        auto mix = [&](std::uint8_t top, std::uint8_t light, std::uint8_t edge) {
          double under = light * a_base + edge * a_edge * (1 - a_base);
          return (top * a_dot + under * (1 - a_dot)) / a;
        };
        r = mix(dot_rgb.r, kIconColour.r, kIconEdge.r);
        g = mix(dot_rgb.g, kIconColour.g, kIconEdge.g);
        b = mix(dot_rgb.b, kIconColour.b, kIconEdge.b);
      }
      std::uint8_t* p = &img.argb[(static_cast<std::size_t>(py) * size + px) * 4];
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

}  // namespace velmoa::tray_look
