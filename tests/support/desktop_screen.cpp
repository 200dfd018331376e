/*
 * Reads screenshots and queries the X desktop for tests. screen_from_ppm parses binary PPM with
 * 8-bit channels and returns an empty Screen for anything else. find_green_dot averages the
 * matching pixels in the top rows. The last two functions read output from xprop and xdotool and
 * return 0 when nothing can be parsed.
 */
#include "support/desktop_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "support/run_command.h"

namespace velmoa::testing::desktop {

Screen screen_from_ppm(const std::string& ppm) {
  Screen s;
  std::istringstream in(ppm);
  std::string magic;
  int maxval = 0;
  in >> magic >> s.width >> s.height >> maxval;
  // Skips the single whitespace byte between the header and the pixel bytes.
  in.get();
  if (magic != "P6" || maxval != 255) return {};
  s.rgb.resize(std::size_t(s.width) * s.height * 3);
  in.read(reinterpret_cast<char*>(s.rgb.data()), static_cast<std::streamsize>(s.rgb.size()));
  return s;
}

std::optional<Point> find_green_dot(const Screen& s, int strip, int tolerance) {
  long sx = 0, sy = 0, n = 0;
  for (int y = 0; y < std::min(strip, s.height); ++y)
    for (int x = 0; x < s.width; ++x) {
      const std::uint8_t* p = s.at(x, y);
      // A channel matches only when it is strictly less than tolerance away from the target.
      if (std::abs(p[0] - 63) < tolerance && std::abs(p[1] - 221) < tolerance && std::abs(p[2] - 144) < tolerance) {
        sx += x;
        sy += y;
        ++n;
      }
    }
  // One pixel alone is not taken as a dot.
  if (n < 2) return std::nullopt;
  return Point{int(sx / n), int(sy / n)};
}

int work_area_top() {
  std::string out = run_command("xprop -root _NET_WORKAREA 2>/dev/null");
  int x = 0, y = 0;
  auto eq = out.find('=');
  // Only the first work area's x and y are read, and y is returned.
  if (eq == std::string::npos || std::sscanf(out.c_str() + eq + 1, " %d, %d", &x, &y) != 2) return 0;
  return y;
}

unsigned long visible_panel(pid_t pid) {
  std::string ids =
      run_command("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name '^Velmoa$' 2>/dev/null");
  // Reads the first window id that is listed, or 0 when there is none.
  return std::strtoul(ids.c_str(), nullptr, 10);
}

}  // namespace velmoa::testing::desktop
