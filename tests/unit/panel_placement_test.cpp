#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "panel/panel.h"

namespace velmoa {
namespace {

using panel::Rect;

TEST(PanelPlacement, UnderTheIconInsideTheMonitor) {
  struct Case {
    std::optional<Rect> icon;
    double scale, width;
    panel::Placement expected;
  } cases[] = {
      {Rect{1400, 0, 44, 48}, 2, 3024, {962, 56}},  // centred under the icon
      {Rect{2900, 0, 44, 48}, 2, 3024, {2088, 56}},  // pulled back inside the right edge
      {Rect{0, 0, 44, 48}, 2, 3024, {16, 56}},       // never left of the margin
      {std::nullopt, 1, 1440, {972, 28}},            // no icon event yet
      {std::nullopt, 2, 3024, {2088, 56}},
      {Rect{330.5, 900, 0, 24.5}, 1, 3000, {101, 29}},  // halves away from zero; y of the icon unused
      {Rect{1000, 0, 0, -32.5}, 1, 3000, {770, -29}},
  };
  for (const auto& c : cases) {
    auto p = panel::place(c.icon, c.scale, c.width);
    EXPECT_EQ(p, c.expected) << "scale " << c.scale << " width " << c.width << " got " << p.x << "," << p.y;
  }
}

TEST(PanelPlacement, RoundingSaturatesAndTurnsNanIntoZero) {
  using L = std::numeric_limits<std::int32_t>;
  EXPECT_EQ(panel::round_saturating(2.5), 3);
  EXPECT_EQ(panel::round_saturating(-2.5), -3);
  EXPECT_EQ(panel::round_saturating(2.4999), 2);
  EXPECT_EQ(panel::round_saturating(std::nan("")), 0);
  EXPECT_EQ(panel::round_saturating(1e12), L::max());
  EXPECT_EQ(panel::round_saturating(-1e12), L::min());
  EXPECT_EQ(panel::round_saturating(std::numeric_limits<double>::infinity()), L::max());
}

}  // namespace
}  // namespace velmoa
