#pragma once
// The headless backend as the tests drive it: a test may run the queued
// main-thread tasks itself (drain) instead of running the loop, and attach a
// page that hears the events delivered to the page, on the main thread.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/headless_backend.h"
#include "util/json.h"

namespace velmoa::testing {

// A page for the test backend.
class TestPage {
 public:
  struct Event {
    std::string event;
    Json payload;
    std::string payload_text;  // as the page receives it
  };
  virtual ~TestPage() = default;
  virtual void receive(Event event) = 0;
};

class TestBackend : public host::HeadlessBackend {
 public:
  // Events for the page go to the attached page, after the current
  // main-thread work; without one nobody hears them and nothing is kept.
  void deliver_to_page(const std::string& event, const std::string& payload_json) override;

  // Runs the queued tasks on the calling thread (also those they post) and
  // returns how many ran.
  std::size_t drain() { return run_queued(); }

  // The page that hears the events from now on (nullptr: none, the start).
  void attach_page(std::shared_ptr<TestPage> page);

  // Counts the holds on a window's page: showing_likely(true) adds one,
  // false takes one away.
  void showing_likely(const std::string& window, bool likely) override {
    std::lock_guard lock(mu_);
    likely_[window] += likely ? 1 : -1;
  }
  int showings_likely(const std::string& window) {
    std::lock_guard lock(mu_);
    return likely_[window];
  }

 private:
  std::mutex mu_;
  std::shared_ptr<TestPage> page_;
  std::map<std::string, int> likely_;
};

}  // namespace velmoa::testing
