/*
 * Writes the message as one flushed line to standard error, then aborts, or throws ThreadAbort off
 * the main thread.
 */
#include "util/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/threads.h"

namespace velmoa {

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (on_main_thread()) std::abort();
  throw ThreadAbort{};
}

}  // namespace velmoa
