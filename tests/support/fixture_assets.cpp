/*
 * Builds an asset table from files compressed in the test; the object keeps the keys and
 * compressed bytes that the table's entries refer to.
 */
#include "support/fixture_assets.h"

#include <brotli/encode.h>

#include <stdexcept>

namespace velmoa::testing {

std::vector<std::uint8_t> brotli_compress(std::string_view bytes, int quality, int window_bits) {
  // Room for the encoder's worst case; size goes in as that room and comes back as the bytes
  // written.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, window_bits, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

FixtureAssets::FixtureAssets(std::vector<File> files) {
  keys_.reserve(files.size());
  stored_.reserve(files.size());
  for (auto& f : files) {
    auto stored = brotli_compress(f.bytes);
    // A damaged file keeps half its compressed stream, e.g. 40 bytes become 20.
    if (f.damaged) stored.resize(stored.size() / 2);
    keys_.push_back(f.key);
    stored_.push_back(std::move(stored));
  }
  // Built after both vectors are filled, so the data pointers taken here stay put.
  for (std::size_t i = 0; i < keys_.size(); ++i)
    entries_.push_back(host::AssetEntry{keys_[i], stored_[i].data(), stored_[i].size()});
  table_ = std::make_unique<host::AssetTable>(std::span<const host::AssetEntry>(entries_), "'sha256-fixture'");
}

}  // namespace velmoa::testing
