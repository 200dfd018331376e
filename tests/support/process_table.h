#pragma once
// The machine's processes as /proc shows them now, for tests that look for
// the helper processes a program started.
#include <sys/types.h>

#include <map>
#include <string>

namespace velmoa::testing {

struct ProcessEntry {
  pid_t parent = 0;
  char state = 0;    // 'Z' for one that has ended and waits to be reaped
  std::string name;  // its command name (comm), at most 15 characters
};

// Every process by its PID; one that ends while the table is read may be
// missing.
std::map<pid_t, ProcessEntry> process_table();

}  // namespace velmoa::testing
