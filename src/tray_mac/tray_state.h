#pragma once
// tray_mac keeps the name it has on every platform the program runs on, so
// module names stay the same; here it is the Linux tray icon's look.
#include <cstdint>

#include "util/guarded.h"

namespace velmoa::tray_mac {

// The menu-bar look.
enum class TrayState : std::uint8_t { Normal = 0, Attention = 1 };

// The look asked for last, a shared value.
struct CurrentTrayState : Guarded<TrayState> {
  using Guarded<TrayState>::Guarded;
};

}  // namespace velmoa::tray_mac
