#pragma once
// The program's command line: --help and --version answer and end, an
// option the program does not know is refused, and the one option that
// changes a run (--web-acceleration=…) is left to the start.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmoa::main::options {

// What a command line asks before anything starts.
struct Answer {
  std::optional<int> exit_status;  // none: go on and start the program
  std::string out;                 // for standard output
  std::string err;                 // for standard error
};

// The usage line, ended by a line feed.
std::string usage();

// The answer to the arguments after the program's name.
Answer answer(std::span<const std::string_view> args);

// Reads argv, writes the answer's texts and gives its exit status.
std::optional<int> answer(int argc, char** argv);

}  // namespace velmoa::main::options
