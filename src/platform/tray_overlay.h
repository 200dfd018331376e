#pragma once
// The coloured dot laid over the tray icon: the normal look, the attention
// look, or one frame of the attention animation.
#include <cstdint>

namespace velmoa::platform {

struct OverlayLook {
  enum class Kind : std::uint8_t { Normal, Attention, Frame };
  Kind kind = Kind::Normal;
  unsigned frame = 0;  // 0-23, for Kind::Frame
  bool operator==(const OverlayLook&) const = default;
};

class TrayOverlay {
 public:
  virtual ~TrayOverlay() = default;
  // Main thread only. Replaces any earlier overlay; a status item that cannot
  // be found leaves the look as it was.
  virtual void show(const OverlayLook& look) = 0;
};

}  // namespace velmoa::platform
