// minisign signatures made by the minisign tool, checked with our verifier.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstddef>
#include <string>
#include <vector>


#include "build_settings.h"
#include "support/updater_fixture.h"
#include "updater/minisign.h"

namespace velmoa {
namespace {

namespace fs = std::filesystem;
using updater::minisign::parse_public_key;
using updater::minisign::parse_public_key_base64;
using updater::minisign::verify;

// Replaces line `index` (0-based) of a signature text.
std::string with_line(const std::string& sig, std::size_t index, const std::string& line) {
  // Splits on '\n', keeping a last line that has no newline, then rejoins with a '\n' after every
  // line. For example, "a\nb\n" with index 1 and "X" gives "a\nX\n". lines.at throws for an index
  // past the end.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < sig.size()) {
    std::size_t nl = sig.find('\n', start);
    lines.push_back(sig.substr(start, nl - start));
    start = nl == std::string::npos ? sig.size() : nl + 1;
  }
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Both keys live in tmp. The content is written to the file that the tool signs, and pub is parsed
// from the release key's base64 form.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(key.ok() && other.ok()) << "minisign -G failed";
    testing::write_file(file, data);
    auto k = parse_public_key_base64(key.public_base64());
    ASSERT_TRUE(k.ok()) << k.error();
    pub = *k;
  }
  testing::TempDir tmp;
  testing::MinisignKey key{tmp.path(), "release"};
  testing::MinisignKey other{tmp.path(), "other"};
  fs::path file = tmp.path() / "velmoa-0.5.0.tar.gz";
  // The length constructor keeps the embedded NUL, giving a 17-byte head followed by 100000 'x'.
  std::string data = std::string("package bytes \0\x01\xff", 17) + std::string(100000, 'x');
  updater::minisign::PublicKey pub;
};

TEST_F(Minisign, AcceptsPrehashedAndLegacySignaturesAndGivesTheTrustedComment) {
  // Checks prehashed and legacy signatures in turn. verify returns the trusted comment.
  for (bool legacy : {false, true}) {
    std::string sig = key.sign(file, "velmoa 0.5.0 linux-x86_64", legacy);
    ASSERT_FALSE(sig.empty());
    ASSERT_EQ(sig.substr(sig.find('\n') + 1, 2), legacy ? "RW" : "RU");  // "Ed" / "ED" in base64
    auto got = verify(pub, sig, data);
    ASSERT_TRUE(got.ok()) << (legacy ? "legacy: " : "prehashed: ") << got.error();
    EXPECT_EQ(*got, "velmoa 0.5.0 linux-x86_64");
  }
}

TEST_F(Minisign, RefusesEverythingThatDoesNotMatch) {
  std::string good = key.sign(file, "velmoa 0.5.0");
  std::string legacy = key.sign(file, "velmoa 0.5.0", /*legacy=*/true);
  std::string by_other = other.sign(file, "velmoa 0.5.0");
  ASSERT_FALSE(good.empty() || legacy.empty() || by_other.empty());
  std::string tampered = data;
  // Flips the lowest bit of the middle byte.
  tampered[tampered.size() / 2] ^= 0x01;

  struct Case {
    const char* what;
    std::string sig;
    std::string data;
    std::string error_part;
  } cases[] = {
      {"tampered content", good, tampered, "does not match its content"},
      {"tampered content, legacy", legacy, tampered, "does not match its content"},
      {"truncated content", good, data.substr(0, data.size() - 1), "does not match its content"},
      {"another key", by_other, data, "signed by another key"},
      {"tampered trusted comment", with_line(good, 2, "trusted comment: velmoa 9.9.9"), data,
       "trusted comment does not match"},
      {"unsigned", "", data, "not signed"},
      {"not a signature", "hello\n", data, "not a minisign signature"},
      {"missing global signature", good.substr(0, good.rfind('\n', good.size() - 2) + 1), data,
       "not a minisign signature"},
      {"untrusted comment only changed", with_line(good, 0, "untrusted comment: anything"), data, ""},
  };
  for (const auto& c : cases) {
    auto got = verify(pub, c.sig, c.data);
    // Cases expecting success skip the error checks.
    if (c.error_part.empty()) {
      EXPECT_TRUE(got.ok()) << c.what << ": " << got.error();
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_NE(got.error().find(c.error_part), std::string::npos) << c.what << ": " << got.error();
  }
}

TEST_F(Minisign, ReadsPublicKeysInBothFormsAndRefusesOthers) {
  auto from_text = parse_public_key(key.public_text());
  ASSERT_TRUE(from_text.ok()) << from_text.error();
  EXPECT_EQ(from_text->key, pub.key);
  // The key id in the comment line is the one minisign prints.
  EXPECT_NE(key.public_text().find(updater::minisign::key_id_text(pub.key_id)), std::string::npos);
  // The base64 form is the whole key file, comment line included (its
  // length follows the key id, written without leading zeros).
  std::string b64 = key.public_base64(), text = key.public_text();
  // Room for the decoded bytes plus spare space; n receives the decoded length.
  std::vector<unsigned char> back(text.size() + 8);
  std::size_t n = 0;
  ASSERT_EQ(sodium_base642bin(back.data(), back.size(), b64.data(), b64.size(), nullptr, &n, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(std::string(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(n)), text);

  // The compiled-in placeholder key is a well-formed key file too.
  EXPECT_TRUE(parse_public_key_base64(build::kUpdatePubkey).ok());

  // Each of these inputs must be refused as a public key.
  for (const char* bad : {"", "not base64!", "aGVsbG8=", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPQo="})
    EXPECT_FALSE(parse_public_key_base64(bad).ok()) << bad;
}

}  // namespace
}  // namespace velmoa
