#pragma once
// The tray icon's pictures: a light circle outline with a disc in its centre,
// both edged in a thin dark line so that they read on light and dark panels
// alike, and on it the coloured overlay dot. Pure drawing, no windowing code.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/tray.h"

namespace velmoa::tray_look {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr double kIconPoints = 22;
inline constexpr Rgb kIconColour{245, 245, 245};
inline constexpr Rgb kIconEdge{38, 38, 38};
inline constexpr Rgb kNormalDot{63, 221, 144};
inline constexpr Rgb kAttentionDot{247, 168, 63};
// Where the dot sits on the circle: degrees from the rightward axis towards
// the top. Animation frame k turns it clockwise by k × 15°.
inline constexpr double kDotAngle = 145;
inline constexpr double kFrameStep = 15;
inline constexpr int kFrames = 24;

// The dot's colour and angle for a look.
Rgb dot_colour(const platform::OverlayLook& look);
double dot_angle(const platform::OverlayLook& look);

// The icon at size × size pixels (22 is one point per pixel), with the dot
// of the look when given, else without a dot.
platform::IconPixmap draw_icon(const std::optional<platform::OverlayLook>& look, int size);

// The 1x and 2x pictures (22 and 44 pixels).
std::vector<platform::IconPixmap> icon_pair(const std::optional<platform::OverlayLook>& look);

}  // namespace velmoa::tray_look
