#pragma once
// A computer name fixed by the test.
#include <optional>
#include <string>

#include "platform/computer_name.h"

namespace velmoa::testing {

class FixedComputerName : public platform::ComputerName {
 public:
  explicit FixedComputerName(std::optional<std::string> name) : name_(std::move(name)) {}
  std::optional<std::string> computer_name() override { return name_; }

 private:
  std::optional<std::string> name_;
};

}  // namespace velmoa::testing
