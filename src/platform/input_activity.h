#pragma once
// System-wide input signals: how long the user has not touched keyboard or
// pointer, and a running count of key presses.
#include <cstdint>

namespace velmoa::platform {

class InputActivity {
 public:
  virtual ~InputActivity() = default;
  // Seconds since the last input event of any kind.
  virtual double seconds_since_last_input() = 0;
  // A 32-bit counter of key-down events that wraps around.
  virtual std::uint32_t key_down_count() = 0;
};

}  // namespace velmoa::platform
