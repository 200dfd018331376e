/*
 * Finds a display name for the computer: the last PRETTY_HOSTNAME assignment in the machine-info
 * file with its quoting undone, or else the kernel's host name from gethostname.
 */
#include "platform/linux/host_computer_name.h"

#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace velmoa::platform::linux_impl {
namespace {

// Undoes the quoting of one shell-style assignment value.
std::string unquote(const std::string& v) {
  // Text in single quotes is kept literally; outside them a backslash keeps the next character.
  // For example, "Lab \"2\"" gives Lab "2", and 'a\b' gives a\b.
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        out += c;
    } else if (c == '\\' && i + 1 < v.size()) {
      out += v[++i];
    } else if (quote == '"') {
      if (c == '"')
        quote = 0;
      else
        out += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> pretty_hostname(const std::string& machine_info) {
  std::istringstream in(machine_info);
  std::string line;
  std::optional<std::string> found;
  // Later assignments overwrite earlier ones, so the last wins. A value that ends up empty gives
  // none, which lets computer_name fall back to the host name.
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line.erase(0, start);
    const std::string key = "PRETTY_HOSTNAME=";
    if (line.rfind(key, 0) != 0) continue;
    found = unquote(line.substr(key.size()));
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}

std::optional<std::string> HostComputerName::computer_name() {
  std::ifstream in(machine_info_, std::ios::binary);
  if (in) {
    std::ostringstream s;
    s << in.rdbuf();
    if (auto p = pretty_hostname(s.str())) return p;
  }
  char name[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the zeroed buffer keeps a terminating NUL even if the name is
  // truncated.
  if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return std::string(name);
}

}  // namespace velmoa::platform::linux_impl
