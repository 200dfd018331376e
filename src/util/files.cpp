#include "util/files.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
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

std::optional<std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buf.str();
}

Status write_atomic(const fs::path& path, std::string_view bytes) {
  auto target = final_target(path);
  if (!target) return err(target.error());
  struct stat existing {};
  const bool exists = ::stat(target->c_str(), &existing) == 0;
  fs::path tmp = *target;
  tmp += "." + random_suffix() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return err(errno_text(errno));
  Status st;
  // The umask must not narrow or widen what the file already allowed.
  if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) st = err(errno_text(errno));
  if (st.ok()) st = write_all(fd, bytes);
  if (::close(fd) != 0 && st.ok()) st = err(errno_text(errno));
  if (st.ok() && ::rename(tmp.c_str(), target->c_str()) != 0) st = err(errno_text(errno));
  if (!st.ok()) ::unlink(tmp.c_str());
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
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Status{} : Status(err(errno_text(errno)));
  Status st;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    st = err(errno_text(errno));
  } else if (S_ISREG(info.st_mode) && info.st_size > 0) {
    // Look back from the end for the last line feed.
    char buf[8192];
    off_t end = info.st_size;
    off_t keep = -1;
    bool first = true;
    while (end > 0 && keep < 0 && st.ok()) {
      off_t start = end > static_cast<off_t>(sizeof buf) ? end - static_cast<off_t>(sizeof buf) : 0;
      ssize_t n = ::pread(fd, buf, static_cast<size_t>(end - start), start);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        st = err(errno_text(n < 0 ? errno : EIO));
        break;
      }
      if (first && buf[n - 1] == '\n') {
        keep = info.st_size;  // whole: nothing to repair
        break;
      }
      first = false;
      for (ssize_t i = n; i > 0; --i)
        if (buf[i - 1] == '\n') {
          keep = start + i;
          break;
        }
      end = start;
    }
    if (st.ok() && keep < 0) keep = 0;
    if (st.ok() && keep < info.st_size && ::ftruncate(fd, keep) != 0) st = err(errno_text(errno));
  }
  ::close(fd);
  return st;
}

Status append_line(const fs::path& path, std::string_view line) {
  static std::mutex repaired_mu;
  static std::set<std::string> repaired;
  std::lock_guard lock(lock_for(path));
  std::string key = normal_key(path);
  bool first;
  {
    std::lock_guard r(repaired_mu);
    first = !repaired.count(key);
  }
  if (first && repair_torn_tail(path).ok()) {
    std::lock_guard r(repaired_mu);
    repaired.insert(key);
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return err(errno_text(errno));
  Status st = write_all(fd, line);
  if (::close(fd) != 0 && st.ok()) st = err(errno_text(errno));
  return st;
}

}  // namespace velmoa::util::files
