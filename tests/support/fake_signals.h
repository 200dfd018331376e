#pragma once
// In-process stand-ins for the desktop's input, microphone and frontmost
// application signals; tests (and a run without a desktop) set them.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/frontmost_app.h"
#include "platform/input_activity.h"
#include "platform/microphone.h"

namespace velmoa::testing {

class FakeInputActivity : public platform::InputActivity {
 public:
  double seconds_since_last_input() override;
  std::uint32_t key_down_count() override;

  void set_idle_seconds(double s);
  void set_key_count(std::uint32_t n);
  void add_keys(std::uint32_t n);  // wraps like the real counter

 private:
  mutable std::mutex mu_;
  double idle_ = 0;
  std::uint32_t keys_ = 0;
};

class FakeMicrophone : public platform::Microphone {
 public:
  bool in_use() override { return in_use_.load(); }
  void set_in_use(bool v) { in_use_.store(v); }

 private:
  std::atomic<bool> in_use_{false};
};

class FakeFrontmostApp : public platform::FrontmostApp {
 public:
  std::optional<std::string> identifier() override;
  void set(std::optional<std::string> id);

 private:
  mutable std::mutex mu_;
  std::optional<std::string> id_;
};

}  // namespace velmoa::testing
