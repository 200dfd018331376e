#pragma once
// Signal sources that read nothing: idle time and key presses unknown, the
// microphone never in use, no frontmost application. The collectors then count
// no screen time, no typing and no switches.
#include "platform/frontmost_app.h"
#include "platform/input_activity.h"
#include "platform/microphone.h"

namespace velmoa::platform::null {

class NullInputActivity : public InputActivity {
 public:
  std::optional<double> seconds_since_last_input() override { return std::nullopt; }
  std::optional<std::uint32_t> key_down_count() override { return std::nullopt; }
};

class NullMicrophone : public Microphone {
 public:
  bool in_use() override { return false; }
};

class NullFrontmostApp : public FrontmostApp {
 public:
  std::optional<std::string> identifier() override { return std::nullopt; }
};

}  // namespace velmoa::platform::null
