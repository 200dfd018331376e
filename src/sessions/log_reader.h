#pragma once
// Reading the line logs ("sessions.jsonl", "events.jsonl"); lines are
// appended with util::files::append_line.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace velmoa::sessions {

// Calls fn with every line of the file that is not blank after trimming
// (trimmed). A line ends at a line feed, a carriage return right before it is
// dropped. Reading stops silently at the end, at a read error, or at the first
// line that is not valid UTF-8. A file that cannot be opened has no lines.
void for_each_line(const std::filesystem::path& path, const std::function<void(std::string_view)>& fn);

// One record: compact JSON (keys in byte order) and a line feed.
std::string record_line(const Json& record);

}  // namespace velmoa::sessions
