#pragma once
// When a window's page process ends unexpectedly the page is loaded again, but
// a page that keeps bringing its process down is left alone: at the limit-th
// end within the window of time no more reloads are made.
#include <chrono>
#include <cstddef>
#include <deque>

namespace velmoa::host {

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PageRecovery(std::size_t limit = 3, Clock::duration window = std::chrono::minutes(1))
      : limit_(limit), window_(window) {}

  // Records an end of the page process at `now`; true when the page should be
  // loaded again. Once it answers false it stays false.
  bool reload_after_end(Clock::time_point now) {
    if (given_up_) return false;
    ends_.push_back(now);
    while (!ends_.empty() && now - ends_.front() >= window_) ends_.pop_front();
    if (ends_.size() >= limit_) given_up_ = true;
    return !given_up_;
  }

  bool given_up() const { return given_up_; }

 private:
  std::size_t limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> ends_;
  bool given_up_ = false;
};

}  // namespace velmoa::host
