#include "sessions/log_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "util/utf8.h"

namespace velmoa::sessions {

void for_each_raw_line(const std::filesystem::path& path, const std::function<void(std::string_view)>& fn) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Large reads keep the system calls few; a line longer than the buffer
  // grows it.
  std::size_t size = 256 * 1024;
  auto buf = std::make_unique_for_overwrite<char[]>(size);
  std::size_t held = 0;  // bytes of a line begun in an earlier read, at buf[0]
  bool at_end = false;
  for (;;) {
    if (held == size) {
      auto bigger = std::make_unique_for_overwrite<char[]>(size * 2);
      std::memcpy(bigger.get(), buf.get(), held);
      buf = std::move(bigger);
      size *= 2;
    }
    ssize_t n = ::read(fd, buf.get() + held, size - held);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      at_end = n == 0;  // a read error ends the reading where it is
      break;
    }
    const char* data = buf.get();
    const std::size_t filled = held + static_cast<std::size_t>(n);
    std::size_t start = 0;
    std::size_t from = held;  // the held part has no line feed
    while (const void* found = std::memchr(data + from, '\n', filled - from)) {
      const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      std::size_t len = lf - start;
      if (len > 0 && data[lf - 1] == '\r') --len;
      fn(std::string_view(data + start, len));
      start = from = lf + 1;
    }
    held = filled - start;
    if (start > 0 && held > 0) std::memmove(buf.get(), data + start, held);
  }
  if (at_end && held > 0) fn(std::string_view(buf.get(), held));
  ::close(fd);
}

void for_each_line(const std::filesystem::path& path, const std::function<void(std::string_view)>& fn) {
  for_each_raw_line(path, [&](std::string_view line) {
    if (!util::utf8::valid(line)) return;
    std::string_view t = util::utf8::trim_unicode_space(line);
    if (!t.empty()) fn(t);
  });
}

std::string record_line(const Json& record) { return dump_compact(record) + "\n"; }

}  // namespace velmoa::sessions
