/*
 * Hands this process's pages of read-only file mappings back to the kernel with MADV_DONTNEED,
 * finding the mappings by parsing /proc/self/maps or /proc/self/smaps line by line.
 * give_back_file_pages limits this to the whole pages inside one buffer, while
 * give_back_mapped_files takes each candidate mapping whose smaps record shows no anonymous pages.
 * Both return the bytes released, and zero when the proc file cannot be opened.
 */
#include "host/gtk/file_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace velmoa::host::gtk {

std::size_t give_back_file_pages(const void* data, std::size_t size) {
  if (!data || size == 0) return 0;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The start is rounded up and the end down, so only whole pages are dropped: with 4096-byte
  // pages, data at 0x1010 of size 0x3000 gives lo 0x2000 and hi 0x4000.
  const std::uintptr_t lo = (begin + page - 1) / page * page;
  const std::uintptr_t hi = (begin + size) / page * page;
  if (lo >= hi) return 0;
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return 0;
  std::size_t released = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, maps)) {
    std::uintptr_t start = 0, end = 0;
    char perms[5] = {};
    unsigned long long offset = 0, inode = 0;
    unsigned major = 0, minor = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %llx %x:%x %llu", &start, &end, perms, &offset, &major,
                    &minor, &inode) != 7)
      continue;
    if (end <= lo || start >= hi) continue;
    // A file's bytes, never written here: dropped pages come back from the file.
    if (inode == 0 || perms[0] != 'r' || perms[1] != '-') continue;
    // Only the overlap of the mapping with [lo, hi) is dropped, so the mapping's bytes around the
    // buffer stay resident.
    const std::uintptr_t from = start > lo ? start : lo, to = end < hi ? end : hi;
    if (madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0) released += to - from;
  }
  std::fclose(maps);
  return released;
}

std::size_t give_back_mapped_files() {
  std::FILE* smaps = std::fopen("/proc/self/smaps", "re");
  if (!smaps) return 0;
  struct Mapping {
    std::uintptr_t start = 0, end = 0;
    bool candidate = false;
    bool written = false;  // a private copy of one of its pages exists
  };
  std::size_t released = 0;
  Mapping m;
  // At once, as soon as its record has been read.
  auto finish = [&] {
    if (m.candidate && !m.written &&
        madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED) == 0)
      released += m.end - m.start;
    m = Mapping{};
  };
  char line[4096];
  while (std::fgets(line, sizeof line, smaps)) {
    std::uintptr_t start = 0, end = 0;
    char perms[5] = {};
    unsigned long long offset = 0, inode = 0;
    unsigned major = 0, minor = 0;
    int path_at = 0;
    // %n gives where the path starts; a mapping without a path leaves it empty, so it is never a
    // candidate.
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %llx %x:%x %llu %n", &start, &end, perms, &offset, &major,
                    &minor, &inode, &path_at) == 7) {
      finish();
      m.start = start;
      m.end = end;
      std::string_view path(line + path_at);
      while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.remove_suffix(1);
      // Regular files only: no devices, shared memory or files gone.
      m.candidate = inode != 0 && perms[0] == 'r' && perms[1] == '-' && path.starts_with('/') &&
                    !path.starts_with("/dev/") && !path.starts_with("/memfd:") && !path.ends_with("(deleted)");
      continue;
    }
    unsigned long long kb = 0;
    // Any nonzero Anonymous count means a private copy of a page exists, so the whole mapping is
    // kept.
    if (std::sscanf(line, "Anonymous: %llu kB", &kb) == 1 && kb > 0) m.written = true;
  }
  finish();
  std::fclose(smaps);
  return released;
}

}  // namespace velmoa::host::gtk
