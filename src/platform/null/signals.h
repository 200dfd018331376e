#pragma once
// Signal sources that read nothing: idle time and key presses unknown, the
// microphone never in use, no frontmost application. The collectors then count
// no screen time, no typing and no switches. Each says once on standard error
// why, when it is given a reason (a silent one has none).
#include "platform/frontmost_app.h"
#include "platform/input_activity.h"
#include "platform/microphone.h"
#include "platform/null/say_once.h"

namespace velmoa::platform::null {

class NullInputActivity : public InputActivity {
 public:
  explicit NullInputActivity(std::string reason = {}) : say_(std::move(reason)) {}
  std::optional<double> seconds_since_last_input() override {
    say_.say();
    return std::nullopt;
  }
  std::optional<std::uint32_t> key_down_count() override {
    say_.say();
    return std::nullopt;
  }

 private:
  SayOnce say_;
};

class NullMicrophone : public Microphone {
 public:
  explicit NullMicrophone(std::string reason = {}) : say_(std::move(reason)) {}
  bool in_use() override {
    say_.say();
    return false;
  }

 private:
  SayOnce say_;
};

class NullFrontmostApp : public FrontmostApp {
 public:
  explicit NullFrontmostApp(std::string reason = {}) : say_(std::move(reason)) {}
  std::optional<std::string> identifier() override {
    say_.say();
    return std::nullopt;
  }

 private:
  SayOnce say_;
};

}  // namespace velmoa::platform::null
