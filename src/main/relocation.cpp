/*
 * Decides whether the running executable lies inside a folder named "….app" below "/Volumes/". If
 * it does, a detached shell script replaces the copy under "/Applications/" with that folder and
 * opens it, and this process ends. The call order is executable_path, then plan_for, then
 * hand_over. hand_over builds its script with script, which quotes both paths through
 * escape_double_quoted.
 */
#include "main/relocation.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "config/config.h"
#include "util/files.h"
#include "util/utf8.h"

extern char** environ;

namespace velmoa::main::relocation {
namespace {

// The text after the last dot of a path's last component, as a path library
// names it: none for "name", ".hidden" or an empty component.
std::optional<std::string_view> extension(std::string_view component) {
  // Examples: "Foo.app" gives "app"; ".hidden" gives none, because its only dot is at index 0;
  // "a." gives an empty extension, not none.
  if (component.empty() || component == "." || component == "..") return std::nullopt;
  auto dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return component.substr(dot + 1);
}

}  // namespace

std::optional<Plan> plan_for(std::string_view exe) {
  std::string text = util::utf8::lossy(exe);
  // The prefix test uses the lossy text, while the walk below uses the raw bytes.
  if (!std::string_view(text).starts_with("/Volumes/")) return std::nullopt;

  // Walk from the executable up through its parents.
  std::string_view path = exe;
  while (!path.empty() && path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Each pass tests the last component, then cuts it off. Example:
  // "/Volumes/D/Foo.app/Contents/MacOS/foo" tests foo, MacOS and Contents, then Foo.app. That
  // gives destination "/Applications/Foo.app" and source "/Volumes/D/Foo.app".
  while (!path.empty() && path != "/") {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (auto ext = extension(name); ext && *ext == "app") {
      // A folder name that is not valid UTF-8 gives no plan at all, rather than a lossy
      // destination name.
      if (!util::utf8::valid(name)) return std::nullopt;
      return Plan{"/Applications/" + std::string(name), util::utf8::lossy(path)};
    }
    if (slash == std::string_view::npos) break;
    // A slash at index 0 leaves "/", which ends the loop without a plan.
    path = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  }
  return std::nullopt;
}

std::string escape_double_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

std::string script(const Plan& plan) {
  const std::string d = escape_double_quoted(plan.destination);
  const std::string s = escape_double_quoted(plan.source);
  std::string out;
  // The script waits, stops any process whose command line contains the destination's
  // Contents/MacOS path, and waits again before touching the destination.
  out += "sleep 0.4\n";
  out += "pkill -f \"" + d + "/Contents/MacOS/\" 2>/dev/null || true\n";
  out += "sleep 0.2\n";
  // The remove, copy and open are chained with &&, so a failure at any step falls through to the
  // dialog. pkill's own failure is absorbed by "|| true".
  out += "if rm -rf \"" + d + "\" \\\n";
  out += "  && /usr/bin/ditto \"" + s + "\" \"" + d + "\" \\\n";
  out += "  && /usr/bin/open -n \"" + d + "\"; then\n";
  out += "    exit 0\n";
  out += "fi\n";
  out +=
      "/usr/bin/osascript -e 'display dialog \"Velmoa could not move itself to your Applications folder. Open "
      "Finder, drag Velmoa.app from the Velmoa disk to your Applications folder, then open it from there.\" with "
      "title \"Velmoa\" buttons {\"OK\"} default button 1 with icon caution'\n";
  return out;
}

void hand_over(const Plan& plan) {
  std::string text = script(plan);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // All three standard streams go to /dev/null, and POSIX_SPAWN_SETSID starts the shell in a new
  // session, so it keeps running after the exit below.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), text.data(), nullptr};
  pid_t pid;
  (void)posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);

  // The marker is written only when the data directory resolves. _Exit then ends the process
  // without running destructors or atexit handlers.
  if (auto dir = config::app_data_dir()) (void)util::files::write_atomic(*dir / config::kShowPanelMarker, "1");
  std::_Exit(0);
}

std::optional<std::string> executable_path() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // A result that fills the whole buffer may have been cut short, so it is refused along with
  // errors. readlink adds no terminator, so n sets the string's length.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace velmoa::main::relocation
