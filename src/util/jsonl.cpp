#include "util/jsonl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "util/utf8.h"

namespace velmoa::util::jsonl {
namespace {

// Reads the file in large blocks. `whole_lines` gets each run of whole lines
// read so far (ending with a line feed; a line begun in an earlier read at its
// front), `last_line` the bytes after the last line feed at the end of the
// file, when there are any. Reading stops at a read error; what was not
// handed on then is dropped.
template <class WholeLines, class LastLine>
void read_blocks(const std::filesystem::path& path, WholeLines&& whole_lines, LastLine&& last_line) {
  // Opened without blocking (a pipe in the log's place would wait for a
  // writer forever) and read only when it is a regular file: a device such as
  // /dev/zero never ends.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return;
  }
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
      at_end = n == 0;
      break;
    }
    const std::size_t filled = held + static_cast<std::size_t>(n);
    const void* lf = ::memrchr(buf.get() + held, '\n', static_cast<std::size_t>(n));
    if (!lf) {
      held = filled;
      continue;
    }
    const std::size_t whole = static_cast<std::size_t>(static_cast<const char*>(lf) - buf.get()) + 1;
    whole_lines(std::string_view(buf.get(), whole));
    held = filled - whole;
    if (held > 0) std::memmove(buf.get(), buf.get() + whole, held);
  }
  if (at_end && held > 0) last_line(std::string_view(buf.get(), held));
  ::close(fd);
}

// A line of a block without its line feed and a carriage return before it.
std::string_view line_at(std::string_view block, std::size_t start, std::size_t lf) {
  std::size_t len = lf - start;
  if (len > 0 && block[lf - 1] == '\r') --len;
  return block.substr(start, len);
}

}  // namespace

void for_each_raw_line(const std::filesystem::path& path, const std::function<void(std::string_view)>& fn) {
  read_blocks(
      path,
      [&](std::string_view block) {
        for (std::size_t start = 0; start < block.size();) {
          const std::size_t lf = static_cast<std::size_t>(
              static_cast<const char*>(std::memchr(block.data() + start, '\n', block.size() - start)) - block.data());
          fn(line_at(block, start, lf));
          start = lf + 1;
        }
      },
      fn);
}

void for_each_raw_line_holding(const std::filesystem::path& path, std::string_view text,
                               const std::function<void(std::string_view)>& fn) {
  read_blocks(
      path,
      [&](std::string_view block) {
        // The next place of each kind at or after `start`, found once and
        // kept until it is passed.
        std::size_t next_text = 0, next_escape = 0;
        bool text_known = false, escape_known = false;
        for (std::size_t start = 0; start < block.size();) {
          if (!text_known || (next_text != std::string_view::npos && next_text < start)) {
            next_text = block.find(text, start);
            text_known = true;
          }
          if (!escape_known || (next_escape != std::string_view::npos && next_escape < start)) {
            next_escape = block.find('\\', start);
            escape_known = true;
          }
          const std::size_t at = std::min(next_text, next_escape);
          if (at == std::string_view::npos) return;
          const void* before = ::memrchr(block.data() + start, '\n', at - start);
          const std::size_t line_start =
              before ? static_cast<std::size_t>(static_cast<const char*>(before) - block.data()) + 1 : start;
          const std::size_t lf = block.find('\n', at);
          fn(line_at(block, line_start, lf));
          start = lf + 1;
        }
      },
      [&](std::string_view last) {
        if (last.find(text) != std::string_view::npos || last.find('\\') != std::string_view::npos) fn(last);
      });
}

void for_each_line(const std::filesystem::path& path, const std::function<void(std::string_view)>& fn) {
  for_each_raw_line(path, [&](std::string_view line) {
    if (!utf8::valid(line)) return;
    std::string_view t = utf8::trim_unicode_space(line);
    if (!t.empty()) fn(t);
  });
}

std::string record_line(const Json& record) { return dump_compact(record) + "\n"; }

}  // namespace velmoa::util::jsonl
