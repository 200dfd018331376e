/*
 * Collects everything a shell command writes to standard output; its exit status is ignored, and a
 * failed popen gives an empty string.
 */
#include "support/run_command.h"

#include <cstdio>

namespace velmoa::testing {

std::string run_command(const std::string& command_line) {
  std::string out;
  FILE* f = popen(command_line.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  pclose(f);
  return out;
}

}  // namespace velmoa::testing
