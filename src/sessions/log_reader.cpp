#include "sessions/log_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/files.h"
#include "util/utf8.h"

namespace velmoa::logs {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at s[i] (s is valid UTF-8) and its length.
char32_t decode(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  if (c < 0xE0) {
    len = 2;
    return (char32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F);
  }
  if (c < 0xF0) {
    len = 3;
    return (char32_t(c & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  }
  len = 4;
  return (char32_t(c & 0x07) << 18) | (char32_t(b(i + 1) & 0x3F) << 12) | (char32_t(b(i + 2) & 0x3F) << 6) |
         (b(i + 3) & 0x3F);
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  size_t len = 0;
  while (!s.empty() && is_white_space(decode(s, 0, len))) s.remove_prefix(len);
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode(s, start, len))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

void for_each_line(const std::filesystem::path& path, const std::function<void(std::string_view)>& fn) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[8192];
  std::string line;
  // False when reading must stop (a line that is not UTF-8).
  auto emit = [&](std::string_view l) {
    if (!utf8::valid(l)) return false;
    std::string_view t = trim_unicode_space(l);
    if (!t.empty()) fn(t);
    return true;
  };
  bool stop = false;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) stop = true;  // a read error ends the reading where it is
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        line.append(chunk);
        break;
      }
      line.append(chunk.substr(0, lf));
      chunk.remove_prefix(lf + 1);
      std::string_view l = line;
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      if (!emit(l)) {
        stop = true;
        break;
      }
      line.clear();
    }
    if (stop) break;
  }
  if (!stop && !line.empty()) emit(line);
  ::close(fd);
}

std::string record_line(const Json& record) { return dump_compact(record) + "\n"; }

Status append(const std::filesystem::path& path, const std::string& line) { return files::append_line(path, line); }

}  // namespace velmoa::logs
