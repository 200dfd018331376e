#pragma once
#include <cstdint>

#include "util/guarded.h"

namespace velmoa::tray_mac {

// The menu-bar look.
enum class TrayState : std::uint8_t { Normal = 0, Attention = 1 };

}  // namespace velmoa::tray_mac

namespace velmoa {

struct CurrentTrayState : Guarded<tray_mac::TrayState> {
  using Guarded<tray_mac::TrayState>::Guarded;
};

}  // namespace velmoa
