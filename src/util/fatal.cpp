#include "util/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace velmoa {
namespace {
std::thread::id g_main_thread;
bool g_main_marked = false;
}  // namespace

void mark_main_thread() {
  g_main_thread = std::this_thread::get_id();
  g_main_marked = true;
}

bool on_main_thread() { return g_main_marked && std::this_thread::get_id() == g_main_thread; }

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (on_main_thread()) std::abort();
  throw ThreadAbort{};
}

}  // namespace velmoa
