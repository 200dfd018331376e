#pragma once
// The panel's shared values: where the tray icon sits and whether a practice
// keeps the panel up.
#include <optional>

#include "util/guarded.h"

namespace velmoa::panel {

// The tray icon's rectangle in physical pixels, as the icon events report it.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct TrayRect : Guarded<std::optional<Rect>> {
  using Guarded<std::optional<Rect>>::Guarded;
};

// Set by the page while a practice runs; keeps the panel up on focus loss.
struct SessionActive : Guarded<bool> {
  using Guarded<bool>::Guarded;
};

}  // namespace velmoa::panel
