#pragma once
// A small asset table made in the test: each file Brotli-compressed (4 MiB
// window), or stored as given when it is meant to be damaged.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/page/assets.h"

namespace velmoa::testing {

std::vector<std::uint8_t> brotli_compress(std::string_view bytes, int quality = 5, int window_bits = 22);

class FixtureAssets {
 public:
  struct File {
    std::string key;    // with the leading "/"
    std::string bytes;  // the served content
    bool damaged = false;  // store a truncated stream instead
  };
  explicit FixtureAssets(std::vector<File> files);
  FixtureAssets(std::initializer_list<File> files) : FixtureAssets(std::vector<File>(files)) {}
  FixtureAssets(const FixtureAssets&) = delete;
  FixtureAssets& operator=(const FixtureAssets&) = delete;

  const host::AssetTable& table() const { return *table_; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::vector<std::uint8_t>> stored_;
  std::vector<host::AssetEntry> entries_;
  std::unique_ptr<host::AssetTable> table_;
};

}  // namespace velmoa::testing
