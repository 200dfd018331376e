// The compiled-in asset table against the pages it was built from.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/page/assets.h"
#include "util/sodium.h"

namespace velmoa {
namespace {

namespace fs = std::filesystem;

// Root of the built pages; every table key maps to a file under it.
const fs::path kDist = fs::path(VELMOA_BINARY_DIR) / "dist";

std::string read_file(const fs::path& p) {
  // Binary mode, so the bytes compared against the decoded stream are exactly those on disk.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> decompress(std::span<const std::uint8_t> stored, std::size_t expected) {
  // One byte more than expected: an exact match leaves n equal to expected, and a stream that
  // decodes to more ends either with n of expected + 1 or with a failed decode, so either way it
  // cannot pass the comparison.
  std::string out(expected + 1, '\0');
  std::size_t n = out.size();
  if (BrotliDecoderDecompress(stored.size(), stored.data(), &n, reinterpret_cast<std::uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    return std::nullopt;
  }
  out.resize(n);
  return out;
}

// The window size a Brotli stream declares in its first bits.
int window_bits(std::span<const std::uint8_t> s) {
  // Two bytes are combined low byte first; only the low seven bits are inspected below.
  const unsigned b = s[0] | (s.size() > 1 ? s[1] << 8 : 0);
  if ((b & 1) == 0) return 16;
  // Example: a first byte of 0x0B has bit 0 set and (0x0B >> 1) & 7 equal to 5, giving 17 + 5 =
  // 22.
  if (const unsigned n = (b >> 1) & 7; n != 0) return 17 + static_cast<int>(n);
  const unsigned m = (b >> 4) & 7;
  // The code 1 is the one this function does not map to a size, and it returns -1 for it.
  return m == 0 ? 17 : (m == 1 ? -1 : 8 + static_cast<int>(m));
}

std::vector<std::string> files_of_the_pages() {
  std::vector<std::string> keys;
  for (const auto& it : fs::recursive_directory_iterator(kDist)) {
    // Keys take the table's form, a leading slash and forward slashes; sorting them lets the
    // vector comparison below check the table's order too.
    if (it.is_regular_file()) keys.push_back("/" + fs::relative(it.path(), kDist).generic_string());
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(EmbeddedAssets, HoldsEveryFileOfThePagesAsOneBrotliStreamWithAFourMebibyteWindow) {
  const auto& table = host::embedded_assets();
  const auto keys = files_of_the_pages();
  ASSERT_EQ(table.entries().size(), keys.size());
  std::vector<std::string> entry_keys;
  for (const auto& e : table.entries()) entry_keys.emplace_back(e.key);
  EXPECT_EQ(entry_keys, keys);
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    const auto stored = table.find(key);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(window_bits(*stored), 22);
    // The leading slash is dropped because appending an absolute path with / would replace kDist
    // instead of extending it.
    const std::string original = read_file(kDist / key.substr(1));
    const auto bytes = decompress(*stored, original.size());
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(*bytes == original);
  }
}

TEST(EmbeddedAssets, HoldsTheDocumentScriptStylesheetFontsLogoAndTracks) {
  const auto& table = host::embedded_assets();
  std::set<std::string> keys;
  for (const auto& e : table.entries()) keys.emplace(e.key);
  // 31 is 5 named files, 24 fonts, 1 script and 1 stylesheet; 24 fonts is 3 subsets times 4
  // weights times the two extensions that woff2? accepts.
  EXPECT_EQ(keys.size(), 31u);
  for (const char* k : {"/index.html", "/icons/velmoa-logo.png", "/audio/forest.wav", "/audio/ocean.mp3",
                        "/audio/serene.mp3"}) {
    EXPECT_TRUE(keys.count(k)) << k;
  }
  const std::regex font(R"re(/assets/poppins-(latin|latin-ext|devanagari)-(300|400|500|600)-normal-[A-Za-z0-9_-]{8}\.woff2?)re");
  const std::regex script(R"re(/assets/index-[A-Za-z0-9_-]{8}\.js)re");
  const std::regex style(R"re(/assets/index-[A-Za-z0-9_-]{8}\.css)re");
  int fonts = 0, scripts = 0, styles = 0;
  for (const auto& k : keys) {
    // regex_match yields a bool, so each key adds 0 or 1 to each count.
    fonts += std::regex_match(k, font);
    scripts += std::regex_match(k, script);
    styles += std::regex_match(k, style);
  }
  EXPECT_EQ(fonts, 24);
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);

  // The document loads exactly those two, by keys of the table.
  const std::string html = read_file(kDist / "index.html");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(html, m, std::regex(R"re(<script type="module" crossorigin src="([^"]+)")re")));
  EXPECT_TRUE(keys.count(m[1].str()));
  // m is reused; this search replaces the script match already checked.
  ASSERT_TRUE(std::regex_search(html, m, std::regex(R"re(<link rel="stylesheet" crossorigin href="([^"]+)")re")));
  EXPECT_TRUE(keys.count(m[1].str()));
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
}

TEST(EmbeddedAssets, LooksKeysUpExactlyIncludingCase) {
  const auto& table = host::embedded_assets();
  EXPECT_TRUE(table.find("/index.html").has_value());
  // Differences of case, a missing or trailing slash, a missing extension, the root and the empty
  // key all miss, so find does no normalising.
  for (const char* k : {"/Index.html", "index.html", "/index.html/", "/index", "/", ""}) {
    EXPECT_FALSE(table.find(k).has_value()) << k;
  }
}

TEST(EmbeddedAssets, CarriesTheHashOfThePageScript) {
  ASSERT_TRUE(util::sodium::start());
  const auto& table = host::embedded_assets();
  const std::string hash(table.script_hash());
  // 43 characters plus one pad are the 44 base64 characters of a 32-byte digest, inside single
  // quotes.
  ASSERT_TRUE(std::regex_match(hash, std::regex(R"re('sha256-[A-Za-z0-9+/]{43}='$)re")));
  const std::string html = read_file(kDist / "index.html");
  std::smatch m;
  // The capture leaves out the leading slash, so the path joins onto kDist.
  ASSERT_TRUE(std::regex_search(html, m, std::regex(R"re(src="/(assets/index-[^"]+\.js)")re")));
  const std::string script = read_file(kDist / m[1].str());
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  // The encoded length includes the terminating NUL, so b64 can be appended as a C string.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, h, sizeof h, sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(hash, std::string("'sha256-") + b64 + "'");
}

}  // namespace
}  // namespace velmoa
