#pragma once
// Signal sources that read nothing: no idle time, no key presses, the
// microphone never in use, no frontmost application. The collectors then see
// a calm desktop.
#include "platform/frontmost_app.h"
#include "platform/input_activity.h"
#include "platform/microphone.h"

namespace velmoa::platform::null {

class NullInputActivity : public InputActivity {
 public:
  double seconds_since_last_input() override { return 0; }
  std::uint32_t key_down_count() override { return 0; }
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
