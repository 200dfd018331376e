/*
 * Turns the arguments after the program name into an Answer. --help and --version give text and
 * status 0. Any argument that is neither of these and does not start with --web-acceleration=
 * gives status 2 with an error. Otherwise there is no status and the start goes on. The
 * acceleration value itself is not checked here.
 */
#include "main/options.h"

#include <cstdio>
#include <vector>

#include "config/app_config.h"

namespace velmoa::main::options {
namespace {

constexpr std::string_view kAcceleration = "--web-acceleration=";

}  // namespace

std::string usage() { return "Usage: velmoa [--web-acceleration=auto|off|on] [--help] [--version]\n"; }

Answer answer(std::span<const std::string_view> args) {
  bool help = false, version = false;
  for (std::string_view a : args) {
    if (a == "--help") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else if (!a.starts_with(kAcceleration)) {
      // What it refuses is quoted at most 64 bytes long.
      std::string shown(a.substr(0, 64));
      // The first unknown option returns at once, even if --help or --version came earlier;
      // nothing later is looked at.
      return {2, {}, "velmoa: unknown option '" + shown + "'\n" + usage()};
    }
  }
  // Help wins over version when both are given.
  if (help)
    return {0,
            usage() +
                "A breathing and mindfulness companion in the system tray.\n"
                "\n"
                "  --web-acceleration=auto|off|on  how the panel's page is drawn: decided by the\n"
                "                                  OpenGL renderer, in software, or on the GPU\n"
                "  --help                          show this help and end\n"
                "  --version                       show the version and end\n",
            {}};
  if (version) return {0, "Velmoa " + std::string(config::app_config::kVersion) + "\n", {}};
  return {};
}

std::optional<int> answer(int argc, char** argv) {
  // With argc 0 the range is empty, rather than starting one past argv's end.
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Answer a = answer(args);
  if (!a.out.empty()) std::fputs(a.out.c_str(), stdout);
  if (!a.err.empty()) std::fputs(a.err.c_str(), stderr);
  std::fflush(stdout);
  return a.exit_status;
}

}  // namespace velmoa::main::options
