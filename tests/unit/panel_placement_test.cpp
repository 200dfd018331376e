/*
 * Checks the panel's placement arithmetic. place() puts the panel under the tray icon, or at a
 * default spot when there is no icon. place_in() also fits the panel into a monitor's work area.
 * round_saturating() turns the double results into 32-bit coordinates. Each test walks a table of
 * cases and prints the inputs or the result on a mismatch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "panel/panel.h"

namespace velmoa {
namespace {

using panel::Rect;

// Every row fits this rule, all lengths times scale: x is the icon's centre minus 460, held
// between 8 and width minus 468; y is the icon's height plus 4. For example, 1400 + 22 − 460 = 962
// and 48 + 8 = 56. For an icon at 2900, 2462 is pulled back to 3024 − 936 = 2088.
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

// The rows fit the same x rule held inside the area's left and right edges. y keeps the panel's
// bottom above the area's bottom. In "just tall enough", 33 + 640 = 673 passes 29 + 642 = 671, so
// y moves up to 31. Where 640 exceeds the area's height (571), the frame starts at the area's top
// and takes the area's height.
TEST(PanelPlacement, InsideTheWorkAreaAndNoTallerThanIt) {
  struct Case {
    const char* what;
    std::optional<Rect> icon;
    double scale, width;
    std::optional<Rect> area;
    panel::Frame expected;
  } cases[] = {
      // 1024x600 with a 29 px top panel: the 640 px panel takes the 571 px
      // left below it and starts at its top.
      {"small screen", Rect{989, 0, 22, 29}, 1, 1024, Rect{0, 29, 1024, 571}, {556, 29, 571}},
      {"room enough", Rect{1189, 0, 22, 29}, 1, 1280, Rect{0, 29, 1280, 771}, {812, 33, 640}},
      {"scale 2, short", Rect{1978, 0, 44, 58}, 2, 2048, Rect{0, 58, 2048, 1142}, {1112, 58, 1142}},
      {"a dock on the right, no icon yet", std::nullopt, 1, 1280, Rect{0, 0, 1200, 800}, {732, 28, 640}},
      {"the monitor on the right", Rect{1769, 0, 22, 24}, 1, 1024, Rect{1280, 0, 1024, 768}, {1550, 28, 640}},
      {"a panel at the bottom", std::nullopt, 1, 1024, Rect{0, 0, 1024, 560}, {556, 0, 560}},
      {"just tall enough: moved up", Rect{989, 0, 22, 29}, 1, 1024, Rect{0, 29, 1024, 642}, {556, 31, 640}},
      {"narrower than the panel", Rect{200, 0, 22, 24}, 1, 400, Rect{0, 24, 400, 776}, {8, 28, 640}},
      {"no work area known", std::nullopt, 1, 1440, std::nullopt, {972, 28, 640}},
      {"no work area, scale 2", Rect{1400, 0, 44, 48}, 2, 3024, std::nullopt, {962, 56, 1280}},
  };
  for (const auto& c : cases) {
    auto f = panel::place_in(c.icon, c.scale, c.width, c.area);
    EXPECT_EQ(f, c.expected) << c.what << ": got " << f.x << "," << f.y << " height " << f.height;
  }
}

// Halves round away from zero and NaN gives 0. Values past the int32 range, infinity included,
// clamp to the nearer end.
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
