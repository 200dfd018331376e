#pragma once
// Files of JSON lines, one record per line (the program's logs): reading
// their lines and writing a record's line (appended with
// util::files::append_line).
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace velmoa::util::jsonl {

// Calls fn with every line of the file as its bytes stand: a line ends at a
// line feed, which is dropped with a carriage return right before it; a last
// line without a line feed counts too. Blank lines and lines that are not
// UTF-8 are handed on like any other. Reading stops at the end or at a read
// error. A file that cannot be opened, or is not a regular file (a pipe, a
// device), has no lines.
void for_each_raw_line(const std::filesystem::path& path, const std::function<void(std::string_view)>& fn);

// Calls fn, in file order, with those raw lines that hold `text` or a
// backslash (through which a JSON string may spell any text); the others are
// passed over in bulk, without a look at each.
void for_each_raw_line_holding(const std::filesystem::path& path, std::string_view text,
                               const std::function<void(std::string_view)>& fn);

// Calls fn with every line of the file that is valid UTF-8 and not blank
// after trimming Unicode white space (trimmed). A line that is not UTF-8 (a
// record cut inside a character) is skipped, and reading goes on after it.
void for_each_line(const std::filesystem::path& path, const std::function<void(std::string_view)>& fn);

// One record: compact JSON (keys in byte order) and a line feed.
std::string record_line(const Json& record);

}  // namespace velmoa::util::jsonl
