#pragma once
// The compiled-in asset table: Brotli-compressed files keyed by their path
// with a leading "/" (for example "/index.html").
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmoa::host {

struct AssetEntry {
  std::string_view key;
  const std::uint8_t* data;
  std::size_t size;
};

class AssetTable {
 public:
  constexpr AssetTable(std::span<const AssetEntry> entries, std::string_view script_hash)
      : entries_(entries), script_hash_(script_hash) {}

  // Exact, case-sensitive lookup of the stored (compressed) bytes.
  std::optional<std::span<const std::uint8_t>> find(std::string_view key) const {
    for (const auto& e : entries_) {
      if (e.key == key) return std::span<const std::uint8_t>(e.data, e.size);
    }
    return std::nullopt;
  }
  std::span<const AssetEntry> entries() const { return entries_; }
  std::string_view script_hash() const { return script_hash_; }

 private:
  std::span<const AssetEntry> entries_;
  std::string_view script_hash_;
};

// The table built into this program from the pages' build output.
const AssetTable& embedded_assets();

}  // namespace velmoa::host
