// Letting go of pages read from a file: the bytes read the same afterwards,
// and memory whose pages would be lost is never touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/gtk/file_pages.h"
#include "support/temp_home.h"

namespace velmoa::host::gtk {
namespace {

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// The resident kB of the mapping that starts at `at`, from /proc/self/smaps.
long resident_kb(const void* at) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%lx-", reinterpret_cast<unsigned long>(at));
  bool in = false;
  while (std::getline(smaps, line)) {
    if (line.find('-') != std::string::npos && line.find(':') > line.find(' ')) in = line.rfind(prefix, 0) == 0;
    if (in && line.rfind("Rss:", 0) == 0) return std::stol(line.substr(4));
  }
  return -1;
}

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + i / 4096);
  return v;
}

struct MappedFile {
  void* at = MAP_FAILED;
  std::size_t size = 0;
  MappedFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, int prot) : size(bytes.size()) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    int fd = open(path.c_str(), O_RDONLY);
    at = mmap(nullptr, size, prot, MAP_PRIVATE, fd, 0);
    close(fd);
  }
  ~MappedFile() {
    if (at != MAP_FAILED) munmap(at, size);
  }
  const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(at); }
};

TEST(FilePages, ReadOnlyFilePagesLeaveTheProcessAndReadTheSame) {
  testing::TempHome home;
  const auto bytes = pattern(64 * kPage);
  MappedFile f(home.root() / "stored.bin", bytes, PROT_READ);
  ASSERT_NE(f.at, MAP_FAILED);
  ASSERT_EQ(std::memcmp(f.bytes(), bytes.data(), bytes.size()), 0);  // all read in
  EXPECT_GE(resident_kb(f.at), static_cast<long>(60 * kPage / 1024));

  // A range that starts and ends inside pages: only its whole pages go.
  EXPECT_EQ(give_back_file_pages(f.bytes() + 10, bytes.size() - 20), 62 * kPage);
  EXPECT_LE(resident_kb(f.at), static_cast<long>(2 * kPage / 1024));
  EXPECT_EQ(std::memcmp(f.bytes(), bytes.data(), bytes.size()), 0);
  EXPECT_EQ(give_back_file_pages(f.bytes() + 1, kPage), 0u);  // no whole page inside
}

TEST(FilePages, MemoryWhoseContentsWouldBeLostIsLeftAsItIs) {
  testing::TempHome home;
  const auto bytes = pattern(16 * kPage);
  // anonymous memory: the heap
  std::vector<std::uint8_t> heap(bytes);
  EXPECT_EQ(give_back_file_pages(heap.data(), heap.size()), 0u);
  EXPECT_EQ(heap, bytes);
  // a file mapped writable and written to: the written pages are the process's own
  MappedFile w(home.root() / "written.bin", bytes, PROT_READ | PROT_WRITE);
  ASSERT_NE(w.at, MAP_FAILED);
  auto* p = static_cast<std::uint8_t*>(w.at);
  for (std::size_t i = 0; i < w.size; i += kPage) p[i] ^= 0xff;
  EXPECT_EQ(give_back_file_pages(p, w.size), 0u);
  for (std::size_t i = 0; i < w.size; i += kPage) EXPECT_EQ(p[i], bytes[i] ^ 0xff) << i;
}

}  // namespace
}  // namespace velmoa::host::gtk
