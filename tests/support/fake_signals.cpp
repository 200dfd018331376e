/*
 * Implements the input and frontmost-application fakes: each getter and setter takes the object's
 * mutex, so a test thread can change values while the program's threads read them.
 */
#include "support/fake_signals.h"

namespace velmoa::testing {

std::optional<double> FakeInputActivity::seconds_since_last_input() {
  std::lock_guard lock(mu_);
  return idle_;
}

std::optional<std::uint32_t> FakeInputActivity::key_down_count() {
  std::lock_guard lock(mu_);
  return keys_;
}

void FakeInputActivity::set_idle_seconds(std::optional<double> s) {
  std::lock_guard lock(mu_);
  idle_ = s;
}

void FakeInputActivity::set_key_count(std::optional<std::uint32_t> n) {
  std::lock_guard lock(mu_);
  keys_ = n;
}

void FakeInputActivity::add_keys(std::uint32_t n) {
  std::lock_guard lock(mu_);
  // uint32 arithmetic wraps: 4294967295 plus 1 gives 0.
  keys_ = keys_.value_or(0) + n;
}

std::optional<std::string> FakeFrontmostApp::identifier() {
  std::lock_guard lock(mu_);
  return id_;
}

void FakeFrontmostApp::set(std::optional<std::string> id) {
  std::lock_guard lock(mu_);
  id_ = std::move(id);
}

}  // namespace velmoa::testing
