#pragma once
// The screen of a test desktop as the tests read it: a screenshot's pixels,
// the tray icon's green dot on it, the top of the work area and the
// program's panel window (X11, or Xwayland's).
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmoa::testing::desktop {

// RGB pixels, rows top to bottom.
struct Screen {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* at(int x, int y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
  bool empty() const { return rgb.empty(); }
};

// A binary PPM picture of 8 bits a colour value (what `import` and `convert`
// write as ppm:-); empty when the text is not one.
Screen screen_from_ppm(const std::string& ppm);

struct Point {
  int x = 0, y = 0;
};

// The centre of the tray icon's green dot in the screen's top `strip` rows:
// the pixels whose colour values are each less than `tolerance` from the
// dot's (the desktop scales the picture, so close, not equal). None below
// two such pixels.
std::optional<Point> find_green_dot(const Screen& s, int strip, int tolerance);

// The top of the root window's work area (below a top panel), 0 when unknown.
int work_area_top();

// The visible panel window of the program with this PID, 0 when none.
unsigned long visible_panel(pid_t pid);

}  // namespace velmoa::testing::desktop
