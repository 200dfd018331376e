#pragma once
// The line a null facility writes on standard error the first time it is
// used: what the desktop does not give and what the program does without it.
#include <atomic>
#include <cstdio>
#include <string>

namespace velmoa::platform::null {

class SayOnce {
 public:
  explicit SayOnce(std::string line) : line_(std::move(line)) {}
  const std::string& line() const { return line_; }
  // Writes the line (with its line feed) once, from whichever thread asks first.
  void say() {
    if (line_.empty() || said_.exchange(true)) return;
    std::string out = line_ + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
  }

 private:
  std::string line_;
  std::atomic<bool> said_{false};
};

}  // namespace velmoa::platform::null
