#pragma once
// A system-wide key combination that reaches the program whichever window has
// the keyboard.
#include <cstdint>
#include <functional>

#include "util/result.h"

namespace velmoa::platform {

struct Shortcut {
  bool super = false;
  bool alt = false;
  bool shift = false;
  bool control = false;
  char key = 0;  // an upper-case letter A-Z
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

class GlobalShortcuts {
 public:
  // Gets the registered shortcut, whether it went down or up, and the input
  // event's time (0: none). Runs on the main thread.
  using Handler = std::function<void(const Shortcut&, ShortcutState, std::uint32_t event_time)>;

  virtual ~GlobalShortcuts() = default;
  // Main thread. Fails, with the desktop's reason, when the combination cannot
  // be had (for instance, another program holds it).
  virtual Status register_shortcut(const Shortcut& shortcut, Handler handler) = 0;
};

}  // namespace velmoa::platform
