#pragma once
// Reading and appending the line logs ("sessions.jsonl", "events.jsonl").
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velmoa::logs {

// Unicode white space trimmed from both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

// Calls fn with every line of the file that is not blank after trimming
// (trimmed). A line ends at a line feed, a carriage return right before it is
// dropped. Reading stops silently at the end, at a read error, or at the first
// line that is not valid UTF-8. A file that cannot be opened has no lines.
void for_each_line(const std::filesystem::path& path, const std::function<void(std::string_view)>& fn);

// One record: compact JSON (keys in byte order) and a line feed.
std::string record_line(const Json& record);

// Appends the line in one write, under the file's in-process lock, to the
// file opened for appending (created 0666 before the umask, never
// truncated). Errors are the system's own text.
Status append(const std::filesystem::path& path, const std::string& line);

}  // namespace velmoa::logs
