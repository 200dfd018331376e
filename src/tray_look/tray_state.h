#pragma once
// The look the tray icon is asked to show.
#include <cstdint>

#include "util/guarded.h"

namespace velmoa::tray_look {

// The tray icon's look.
enum class TrayState : std::uint8_t { Normal = 0, Attention = 1 };

// The look asked for last, a shared value.
struct CurrentTrayState : Guarded<TrayState> {
  using Guarded<TrayState>::Guarded;
};

}  // namespace velmoa::tray_look
