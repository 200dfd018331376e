#include "sessions/log_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/utf8.h"

namespace velmoa::sessions {
void for_each_line(const std::filesystem::path& path, const std::function<void(std::string_view)>& fn) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[8192];
  std::string line;
  // False when reading must stop (a line that is not UTF-8).
  auto emit = [&](std::string_view l) {
    if (!util::utf8::valid(l)) return false;
    std::string_view t = util::utf8::trim_unicode_space(l);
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

}  // namespace velmoa::sessions
