#pragma once
// A page for the headless backend that keeps every event it hears.
#include <mutex>
#include <vector>

#include "support/test_backend.h"

namespace velmoa::testing {

class RecordingPage : public TestPage {
 public:
  void receive(Event event) override {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

}  // namespace velmoa::testing
