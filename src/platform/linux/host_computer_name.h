#pragma once
// Namespace linux_impl, not linux: GNU C++ predefines `linux` as a macro.
// The computer's name on Linux: the pretty host name the user set
// (PRETTY_HOSTNAME in /etc/machine-info), else the host name.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/computer_name.h"

namespace velmoa::platform::linux_impl {

class HostComputerName : public ComputerName {
 public:
  explicit HostComputerName(std::filesystem::path machine_info = "/etc/machine-info")
      : machine_info_(std::move(machine_info)) {}
  std::optional<std::string> computer_name() override;

 private:
  std::filesystem::path machine_info_;
};

// The value of PRETTY_HOSTNAME in a machine-info text (shell-style quoting
// undone), or none when it is absent or empty.
std::optional<std::string> pretty_hostname(const std::string& machine_info);

}  // namespace velmoa::platform::linux_impl
