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
  std::optional<double> seconds_since_last_input() override;
  std::optional<std::uint32_t> key_down_count() override;

  // None: unknown, as from a source without a desktop.
  void set_idle_seconds(std::optional<double> s);
  void set_key_count(std::optional<std::uint32_t> n);
  void add_keys(std::uint32_t n);  // wraps like the real counter; counts from 0 when unknown

 private:
  mutable std::mutex mu_;
  std::optional<double> idle_ = 0.0;
  std::optional<std::uint32_t> keys_ = 0u;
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
