#pragma once
// The name the user gave this computer.
#include <optional>
#include <string>

namespace velmoa::platform {

class ComputerName {
 public:
  virtual ~ComputerName() = default;
  // The name as the system reports it (callers trim it); none when it cannot
  // be asked for.
  virtual std::optional<std::string> computer_name() = 0;
};

}  // namespace velmoa::platform
