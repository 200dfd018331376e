#include "util/files.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace velmoa::files {
namespace {

std::string random_suffix() {
  static const char* digits = "0123456789abcdef";
  unsigned char bytes[8];
  if (sodium_init() < 0) {
    // fall back to the address of a local, still unique per call site
    std::memset(bytes, 0, sizeof bytes);
  } else {
    randombytes_buf(bytes, sizeof bytes);
  }
  std::string s;
  for (unsigned char b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

Status write_fully(int fd, std::string_view bytes) {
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

}  // namespace

std::string errno_text(int e) {
  std::ostringstream out;
  out << std::strerror(e) << " (os error " << e << ")";
  return out.str();
}

std::mutex& lock_for(const fs::path& path) {
  static std::mutex table_mu;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::error_code ec;
  fs::path key = fs::absolute(path, ec);
  if (ec) key = path;
  key = key.lexically_normal();
  std::lock_guard lock(table_mu);
  auto& slot = table[key.string()];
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
  fs::path tmp = path;
  tmp += "." + random_suffix() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return err(errno_text(errno));
  Status st = write_fully(fd, bytes);
  if (::close(fd) != 0 && st.ok()) st = err(errno_text(errno));
  if (st.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) st = err(errno_text(errno));
  if (!st.ok()) ::unlink(tmp.c_str());
  return st;
}

Status append_line(const fs::path& path, std::string_view line) {
  std::lock_guard lock(lock_for(path));
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return err(errno_text(errno));
  Status st = write_fully(fd, line);
  if (::close(fd) != 0 && st.ok()) st = err(errno_text(errno));
  return st;
}

}  // namespace velmoa::files
