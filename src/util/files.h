#pragma once
// Stored files. Whole documents are replaced atomically (a temporary file in
// the same folder, then rename), so no reader ever meets half a document;
// logs grow by whole lines that are on the disk before an append answers; and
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

// The most a stored document may hold. A reading history at its cap of
// 1,000 readings with both captures each is about 0.7 MB with the statuses
// phones send; a paired phone may send statuses up to a line's 64 KiB, which
// would make that history about 128 MiB, and a document larger than the
// bound reads as damaged and is replaced at the next save: the bound leaves
// room for that too. The settings and the queue are far smaller, and the
// paired phones would need some ten thousand pairings to come near.
inline constexpr std::size_t kMaxDocumentBytes = 256 * 1024 * 1024;

// The whole file, or none when it is missing, cannot be read, is not a
// regular file (a pipe, a device, a folder: it is opened without blocking and
// looked at before any byte is read) or holds more than `max_bytes`.
std::optional<std::string> read_all(const fs::path& path, std::size_t max_bytes = kMaxDocumentBytes);

// Replaces the file with `bytes`: writes <path>.<random>.tmp in the same
// folder, flushes it to the disk, renames it over the path and flushes the
// folder, so that after a crash the path holds the old or the new document. A new file gets mode 0666 before the
// umask, an existing one keeps its mode. When the path is a symbolic link,
// the file it leads to is replaced (its temporary file lies beside it) and
// the link stays; a link to something that is not a regular file (a device,
// a pipe) is refused and nothing is written. Errors are the system's own text.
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
// file opened for appending (created 0666 before the umask), and flushes it to
// the disk before answering. Appends are ordered by the path's in-process lock
// and by a lock on the file that other processes take too, so concurrent
// appenders never interleave. A last line without its line feed (a writer
// killed mid-line) is ended first, so it stays one unreadable line of its own
// and the new record is never glued onto it; no byte of the file is taken
// away. When the write or the flush fails, the bytes of this append that
// reached the file are taken back under the same locks: the file is as it was.
Status append_line(const fs::path& path, std::string_view line);

// Ends a last line that has no line feed with one, under the same locks as
// append_line. A missing file is fine.
Status repair_torn_tail(const fs::path& path);

// Writes all of `bytes` to the descriptor, continuing after partial writes.
Status write_all(int fd, std::string_view bytes);

// The text of errno as the system words it.
std::string errno_text(int err);

}  // namespace velmoa::util::files
