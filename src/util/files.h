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

namespace velmoa::util::files {

namespace fs = std::filesystem;

// The one in-process mutex of a path (the path is made absolute and lexically
// normal first, so two spellings of one file share the lock).
std::mutex& lock_for(const fs::path& path);

// The whole file, or none when it is missing or cannot be read.
std::optional<std::string> read_all(const fs::path& path);

// Replaces the file with `bytes`: writes <path>.<random>.tmp in the same
// folder, then renames it over the path. A new file gets mode 0666 before the
// umask, an existing one keeps its mode. When the path is a symbolic link,
// the file it leads to is replaced (its temporary file lies beside it) and
// the link stays. Errors are the system's own text.
Status write_atomic(const fs::path& path, std::string_view bytes);

// True for the name of a temporary file of write_atomic
// ("<name>.<16 hex digits>.tmp").
bool is_atomic_temporary_name(std::string_view file_name);

// Removes the temporary files that write_atomic left in `dir` when the
// process died between writing and renaming. Errors are dropped.
void remove_atomic_temporaries(const fs::path& dir);

// Creates `dir` and its missing parents with mode 0700 (before the umask);
// folders that exist keep their mode. True when `dir` is a folder afterwards.
bool create_private_directories(const fs::path& dir);

// Runs fn under the path's lock. Use it around read, modify, write_atomic.
template <class Fn>
decltype(auto) locked(const fs::path& path, Fn&& fn) {
  std::lock_guard lock(lock_for(path));
  return std::forward<Fn>(fn)();
}

// Appends `line` (which should end with its line feed) in a single write to a
// file opened for appending (created 0666 before the umask), under the path's
// lock, so that concurrent appenders never interleave. Before this process's
// first append to a path, a torn last line (an append cut short by a crash:
// the file does not end with a line feed) is cut off, so the new line is not
// glued onto it; that record was never reported saved.
Status append_line(const fs::path& path, std::string_view line);

// Cuts a file that does not end with a line feed back to just after its last
// one (to nothing when it has none). A missing file is fine.
Status repair_torn_tail(const fs::path& path);

// Writes all of `bytes` to the descriptor, continuing after partial writes.
Status write_all(int fd, std::string_view bytes);

// The text of errno as the system words it.
std::string errno_text(int err);

}  // namespace velmoa::util::files
