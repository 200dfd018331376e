/*
 * Reads every process from /proc into a map from PID to its name, state and parent PID.
 */
#include "support/process_table.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace velmoa::testing {

std::map<pid_t, ProcessEntry> process_table() {
  std::map<pid_t, ProcessEntry> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Only all-digit entries are processes; one that ends while being read fails getline and is
    // skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold spaces, so read after the last ')'.
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ProcessEntry p;
    // "123 (my proc) S 1 ..." gives state 'S', parent 1 and name "my proc".
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &p.state, &p.parent) != 2) continue;
    p.name = line.substr(open + 1, close - open - 1);
    out[std::stoi(name)] = std::move(p);
  }
  return out;
}

}  // namespace velmoa::testing
