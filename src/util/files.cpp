#include "util/files.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>

#include "util/hex.h"
#include "util/sodium.h"

namespace velmoa::util::files {
namespace {

std::string random_suffix() {
  std::uint8_t bytes[8];
  if (!util::sodium::start()) {
    // no random source: a fixed suffix
    std::memset(bytes, 0, sizeof bytes);
  } else {
    randombytes_buf(bytes, sizeof bytes);
  }
  return util::hex::encode(bytes);
}

}  // namespace

Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

namespace {

std::string normal_key(const fs::path& path) {
  std::error_code ec;
  fs::path key = fs::absolute(path, ec);
  if (ec) key = path;
  return key.lexically_normal().string();
}

// The file a path finally names: symbolic links are followed (relative ones
// from their own folder) until something that is not a link, or nothing.
Result<fs::path> final_target(const fs::path& path) {
  fs::path p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) return err(errno_text(ec.value()));
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return err(errno_text(ELOOP));
}

}  // namespace

std::string errno_text(int e) {
  std::ostringstream out;
  out << std::strerror(e) << " (os error " << e << ")";
  return out.str();
}

std::mutex& lock_for(const fs::path& path) {
  static std::mutex table_mu;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::string key = normal_key(path);
  std::lock_guard lock(table_mu);
  auto& slot = table[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

std::optional<std::string> read_all(const fs::path& path, std::size_t max_bytes) {
  // Without O_NONBLOCK the open of a pipe waits for a writer forever; on a
  // regular file the flag changes nothing.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
      static_cast<std::uintmax_t>(info.st_size) <= max_bytes) {
    // The file may grow while it is read: never more than the bound and one
    // byte to tell.
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t got = 0;
    bool failed = false;
    for (;;) {
      if (got == bytes.size()) {
        if (bytes.size() > max_bytes) break;
        bytes.resize(std::min(max_bytes + 1, bytes.size() * 2 + 4096));
      }
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (!failed && got <= max_bytes) {
      bytes.resize(got);
      out = std::move(bytes);
    }
  }
  ::close(fd);
  return out;
}

namespace {

// Opens a log for appending (created 0666 before the umask). It is opened for
// reading too where the mode allows, to look at its last byte; `readable`
// says whether it was.
int open_log(const fs::path& path, bool& readable) {
  readable = true;
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EACCES) {
    readable = false;
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  }
  return fd;
}

// The lock that orders appends to one file between processes (and between
// open descriptions in this one). It is released when the descriptor closes.
// Where the file system has no such locks, the in-process lock still orders
// this process's appends.
void lock_across_processes(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Flushes what was written to the descriptor to the disk. A file that cannot
// be synchronised (EINVAL: a special file, a file system without it) has
// nothing more to flush.
Status flush(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL) return {};
    return err(errno_text(errno));
  }
  return {};
}

// Flushes a folder, so that a name just made or renamed in it lasts. Errors
// are dropped: the entry is there already, only its durability is unknown.
void flush_folder(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// True when the file (of `size` bytes) has a last line without its line feed.
bool ends_torn(int fd, off_t size) {
  if (size <= 0) return false;
  char last = '\n';
  ssize_t n;
  while ((n = ::pread(fd, &last, 1, size - 1)) < 0 && errno == EINTR) {
  }
  return n == 1 && last != '\n';
}

// Appends `bytes` to the locked descriptor of a regular file that held
// `start` bytes, then flushes them. On failure the bytes of ours that reached
// the file are taken back, so the file is as it was.
Status append_and_flush(int fd, const fs::path& path, off_t start, std::string_view bytes) {
  Status st = write_all(fd, bytes);
  if (st.ok()) st = flush(fd);
  if (!st.ok()) {
    while (::ftruncate(fd, start) != 0 && errno == EINTR) {
    }
    return st;
  }
  // A file this append may have made needs its folder entry flushed too.
  if (start == 0) flush_folder(path.parent_path());
  return st;
}

}  // namespace

Status write_atomic(const fs::path& path, std::string_view bytes) {
  auto target = final_target(path);
  if (!target) return err(target.error());
  struct stat existing {};
  const bool exists = ::stat(target->c_str(), &existing) == 0;
  // Through a link the file it leads to would be replaced: never a device or
  // a pipe (a link to /dev/zero must not make the program replace /dev/zero).
  if (exists && *target != path && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode))
    return err(errno_text(ENOTSUP));
  fs::path tmp = *target;
  tmp += "." + random_suffix() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return err(errno_text(errno));
  Status st;
  // The umask must not narrow or widen what the file already allowed.
  if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) st = err(errno_text(errno));
  if (st.ok()) st = write_all(fd, bytes);
  // On the disk before the rename: a crash right after it finds the whole new
  // document, never an empty or partial file under the name.
  if (st.ok()) st = flush(fd);
  if (::close(fd) != 0 && st.ok()) st = err(errno_text(errno));
  if (st.ok() && ::rename(tmp.c_str(), target->c_str()) != 0) st = err(errno_text(errno));
  if (!st.ok()) {
    ::unlink(tmp.c_str());
    return st;
  }
  flush_folder(target->parent_path());  // so the rename itself lasts
  return st;
}

bool is_atomic_temporary_name(std::string_view name) {
  constexpr std::size_t kDigits = 16;
  constexpr std::string_view kEnd = ".tmp";
  if (name.size() < 1 + 1 + kDigits + kEnd.size() || !name.ends_with(kEnd)) return false;
  std::string_view digits = name.substr(name.size() - kEnd.size() - kDigits, kDigits);
  if (name[name.size() - kEnd.size() - kDigits - 1] != '.') return false;
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void remove_atomic_temporaries(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    if (is_atomic_temporary_name(it->path().filename().string())) fs::remove(it->path(), e2);
  }
}

bool create_private_directories(const fs::path& dir) {
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    std::error_code ec;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST && !fs::is_directory(at, ec)) return false;
  }
  std::error_code ec;
  return fs::is_directory(dir, ec);
}

Status repair_torn_tail(const fs::path& path) {
  std::lock_guard lock(lock_for(path));
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Status{} : Status(err(errno_text(errno)));
  lock_across_processes(fd);
  Status st;
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    st = err(errno_text(errno));
  else if (S_ISREG(info.st_mode) && ends_torn(fd, info.st_size))
    st = append_and_flush(fd, path, info.st_size, "\n");
  ::close(fd);
  return st;
}

Status append_line(const fs::path& path, std::string_view line) {
  std::lock_guard lock(lock_for(path));
  bool readable = false;
  int fd = open_log(path, readable);
  if (fd < 0) return err(errno_text(errno));
  lock_across_processes(fd);
  Status st;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    st = err(errno_text(errno));
  } else if (!S_ISREG(info.st_mode)) {
    st = write_all(fd, line);  // a device or a pipe: nothing to look at or take back
  } else {
    // A torn last line (a writer killed mid-line, a disk that filled up under
    // another program) is ended first, so it stays one unreadable line of its
    // own and this record is not glued onto it.
    std::string joined;
    std::string_view bytes = line;
    if (readable && ends_torn(fd, info.st_size)) {
      joined.reserve(line.size() + 1);
      joined += '\n';
      joined += line;
      bytes = joined;
    }
    st = append_and_flush(fd, path, info.st_size, bytes);
  }
  // After the flush the line is on the disk; closing cannot lose it.
  ::close(fd);
  return st;
}

}  // namespace velmoa::util::files
