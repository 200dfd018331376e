#pragma once
// System-wide input signals: how long the user has not touched keyboard or
// pointer, and a running count of key presses. A source that cannot see the
// desktop (no display, no extension for it) answers none: nothing is known,
// which is not the same as a user who is at the screen.
#include <cstdint>
#include <optional>

namespace velmoa::platform {

class InputActivity {
 public:
  virtual ~InputActivity() = default;
  // Seconds since the last input event of any kind; none when unknown.
  virtual std::optional<double> seconds_since_last_input() = 0;
  // A 32-bit counter of key-down events that wraps around; none while key
  // presses are not being counted.
  virtual std::optional<std::uint32_t> key_down_count() = 0;
};

}  // namespace velmoa::platform
