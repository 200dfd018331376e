#pragma once
#include <string>

namespace velmoa::testing {

// Runs a shell command line of the test's own and returns its standard output.
std::string run_command(const std::string& command_line);

}  // namespace velmoa::testing
