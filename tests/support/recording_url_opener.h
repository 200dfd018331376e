#pragma once
// Records the addresses it was asked to open; opens nothing.
#include <mutex>
#include <string>
#include <vector>

#include "platform/url_opener.h"

namespace velmoa::testing {

class RecordingUrlOpener : public platform::UrlOpener {
 public:
  Status open(const std::string& address) override {
    std::lock_guard lock(mu_);
    opened_.push_back(address);
    return {};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mu_);
    return opened_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
};

}  // namespace velmoa::testing
