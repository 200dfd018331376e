#pragma once
// Stored files. Whole documents are replaced atomically (a temporary file in
// the same folder, then rename), so no reader ever meets half a document, and
// every load-modify-save of one path runs under that path's in-process lock,
// so no update is lost between threads.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmoa::files {

namespace fs = std::filesystem;

// The one in-process mutex of a path (the path is made absolute and lexically
// normal first, so two spellings of one file share the lock).
std::mutex& lock_for(const fs::path& path);

// The whole file, or none when it is missing or cannot be read.
std::optional<std::string> read_all(const fs::path& path);

// Replaces the file with `bytes`: writes <path>.<random>.tmp in the same
// folder (mode 0666 before the umask), then renames it over the path.
// Errors are the system's own text.
Status write_atomic(const fs::path& path, std::string_view bytes);

// Runs fn under the path's lock. Use it around read, modify, write_atomic.
template <class Fn>
decltype(auto) locked(const fs::path& path, Fn&& fn) {
  std::lock_guard lock(lock_for(path));
  return std::forward<Fn>(fn)();
}

// Appends `line` (which should end with its line feed) in a single write to a
// file opened for appending (created 0666 before the umask), under the path's
// lock, so that concurrent appenders never interleave.
Status append_line(const fs::path& path, std::string_view line);

// The text of errno as the system words it.
std::string errno_text(int err);

}  // namespace velmoa::files
