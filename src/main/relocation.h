#pragma once
// The relocation guard, the first step of every start: a program started
// from an application folder (a directory named "….app") below "/Volumes/",
// where disk images are mounted, hands over to a copy of that folder in
// "/Applications" and ends. Linux mounts nothing at "/Volumes/" and installs
// no such folder, so here the guard finds no plan, at the cost of one look at
// the executable's path, and the start goes on. It stays so that the start
// keeps one order, and the hand-over's marker (config::kShowPanelMarker) one
// meaning, wherever the program is packed as an application folder.
#include <optional>
#include <string>
#include <string_view>

namespace velmoa::main::relocation {

struct Plan {
  std::string destination;  // "/Applications/" + the application folder's name
  std::string source;       // the application folder's path
};

// The plan for an executable path (raw bytes), or none when the program does
// not run from an application folder below "/Volumes/".
std::optional<Plan> plan_for(std::string_view executable_path);

// Puts a backslash before every backslash, double quote, dollar sign and
// backquote, for a double-quoted shell context.
std::string escape_double_quoted(std::string_view text);

// The hand-over script for /bin/sh -c.
std::string script(const Plan& plan);

// Starts /bin/sh -c script detached (standard streams on /dev/null, not
// awaited, a failure to start ignored), writes the marker "1" into the app
// data directory when it resolves, and exits with status 0.
[[noreturn]] void hand_over(const Plan& plan);

// The running executable's path (raw bytes), when the system tells it.
std::optional<std::string> executable_path();

}  // namespace velmoa::main::relocation
