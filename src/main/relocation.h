#pragma once
// Moving the application out of a mounted disk image into /Applications.
#include <optional>
#include <string>
#include <string_view>

namespace velmoa::main::relocation {

struct Plan {
  std::string destination;  // "/Applications/" + the bundle's name
  std::string source;       // the bundle's path
};

// The plan for an executable path (raw bytes), or none when the program does
// not run from a bundle on a mounted volume.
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
