/*
 * Checks how the host answers the page's requests for packaged assets from an `AssetTable` built
 * by `FixtureAssets`, whose third field marks an entry as damaged. `serve` percent-decodes the
 * path, strips one leading slash, then tries the exact key, `.html`, `/index.html` and finally the
 * root `/index.html`, skipping damaged entries. A found entry is decoded afresh on each request. A
 * large entry gives only the first `kWholeAnswerLimit` bytes in `body` and the remainder through a
 * `StreamingDecode` in `rest`. Separate tests cover `brotli_decode`, `media_type` and
 * `percent_decode` directly.
 */
#include "host/page/asset_serving.h"

#include <gtest/gtest.h>

#include "support/fixture_assets.h"

namespace velmoa {
namespace {

using host::assets::serve;
using testing::FixtureAssets;

// Turns a miss into the text "(none)", so a failed case prints a readable key instead of
// dereferencing an empty result.
std::string served_key(const host::AssetTable& t, std::string_view path) {
  auto s = serve(t, path);
  return s ? s->key : "(none)";
}

// Example: "/settings" resolves to "/settings.html" where that key exists, to
// "/settings/index.html" in `dir_only`, and to the root index in `neither`. "/corrupt" skips the
// damaged "/corrupt.html" and lands on "/corrupt/index.html".
TEST(AssetServing, RequestPathsFindTheirEntryThroughTheFallbacks) {
  // Three tables: with /settings.html, with only /settings/index.html, with neither.
  FixtureAssets with_html({{"/index.html", "<!doctype html>home"},
                           {"/settings.html", "<!doctype html>settings"},
                           {"/settings/index.html", "<!doctype html>settings dir"},
                           {"/a b.txt", "space"},
                           {"/assets/app.js", "export {}"},
                           {"/corrupt.html", "<!doctype html>damaged", true},
                           {"/corrupt/index.html", "<!doctype html>corrupt dir"}});
  FixtureAssets dir_only({{"/index.html", "<!doctype html>home"}, {"/settings/index.html", "dir"}});
  FixtureAssets neither({{"/index.html", "<!doctype html>home"}});
  struct Case {
    const host::AssetTable* table;
    const char* path;
    const char* key;
  } cases[] = {
      {&with_html.table(), "/", "/index.html"},
      {&with_html.table(), "", "/index.html"},
      {&with_html.table(), "/index.html", "/index.html"},
      {&with_html.table(), "/settings", "/settings.html"},
      {&dir_only.table(), "/settings", "/settings/index.html"},
      {&neither.table(), "/settings", "/index.html"},
      {&with_html.table(), "/Index.html", "/index.html"},  // keys are case-sensitive: fallback
      {&with_html.table(), "/a%20b.txt", "/a b.txt"},
      {&with_html.table(), "/assets%2Fapp.js", "/assets/app.js"},
      {&with_html.table(), "//assets/app.js", "/index.html"},  // only one "/" is stripped
      {&with_html.table(), "assets/app.js", "/assets/app.js"},
      {&with_html.table(), "/corrupt", "/corrupt/index.html"},  // a damaged entry counts as missing
      {&with_html.table(), "/corrupt.html", "/index.html"},
  };
  // The path is streamed into each failure message, so a broken case can be told apart from the
  // others.
  for (const auto& c : cases) EXPECT_EQ(served_key(*c.table, c.path), c.key) << "path " << c.path;
}

// When the root index is itself missing or damaged, the last fallback fails too and `serve`
// returns an empty optional.
TEST(AssetServing, NothingServedWhenEvenTheIndexIsMissingOrDamaged) {
  FixtureAssets none({{"/other.html", "x"}});
  FixtureAssets damaged({{"/index.html", "<!doctype html>home", true}});
  EXPECT_FALSE(serve(none.table(), "/missing").has_value());
  EXPECT_FALSE(serve(damaged.table(), "/").has_value());
}

TEST(AssetServing, EveryRequestDecodesAnewToIdenticalBytes) {
  std::string big;
  // Byte i is (i·7919) mod 251, a repeating pattern that compresses well.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>((i * 7919) % 251);
  FixtureAssets t({{"/index.html", "<!doctype html>"}, {"/audio/track.wav", big}});
  auto a = serve(t.table(), "/audio/track.wav");
  auto b = serve(t.table(), "/audio/track.wav");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->body.data(), b->body.data());  // two buffers, nothing cached
  EXPECT_FALSE(a->rest);                        // small enough to be answered whole
  EXPECT_EQ(a->body.view(), big);
  EXPECT_EQ(a->body.view(), b->body.view());
}

// Reads what a large answer's decoder gives, in pieces of `piece` bytes:
// the bytes, and whether it ended cleanly.
std::pair<std::string, bool> read_rest(host::assets::StreamingDecode& rest, std::size_t piece) {
  // Reads until the decoder reports an error (empty result, so clean is false) or returns 0 bytes.
  // At that point `ended()` tells whether the compressed stream finished properly or merely ran
  // out.
  std::string out;
  std::vector<std::uint8_t> buf(piece);
  for (;;) {
    auto n = rest.read(buf);
    if (!n) return {out, false};
    if (*n == 0) return {out, rest.ended()};
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

TEST(AssetServing, ALargeEntryIsAnsweredPieceByPiece) {
  // noise: it hardly compresses, so half of its stream decodes past the first piece
  std::string big;
  // Shift-and-xor steps give bytes that hardly compress, so this entry is split into a whole first
  // piece and a streamed rest.
  std::uint32_t x = 2463534242u;
  for (int i = 0; i < 700000; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    big += static_cast<char>(x & 0xff);
  }
  FixtureAssets t({{"/index.html", "<!doctype html>"},
                   {"/audio/forest.wav", big},
                   {"/audio/cut.wav", big, true},
                   {"/cut.html", std::string(400000, 'x'), true}});
  auto a = serve(t.table(), "/audio/forest.wav");
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->rest);
  EXPECT_EQ(a->body.size(), host::assets::kWholeAnswerLimit);
  EXPECT_EQ(a->media_type, "audio/wav");
  auto [rest, clean] = read_rest(*a->rest, 8192);
  EXPECT_TRUE(clean);
  EXPECT_EQ(std::string(a->body.view()) + rest, big);

  // Damage past the first piece shows when the rest is read, and stays.
  auto cut = serve(t.table(), "/audio/cut.wav");
  // The damaged copy is still served, because its first piece decodes; the damage is only met
  // while the rest is read.
  ASSERT_TRUE(cut && cut->rest);
  EXPECT_FALSE(read_rest(*cut->rest, 65536).second);
  // After the failure a further read fails too, so the decoder's error persists.
  std::vector<std::uint8_t> buf(16);
  EXPECT_FALSE(cut->rest->read(buf));
  // a damaged entry whose first piece is its whole answer still counts as missing
  EXPECT_EQ(serve(t.table(), "/cut.html")->key, "/index.html");
}

// A complete stream followed by one extra byte must not count as a clean end, even though all the
// text was produced.
TEST(AssetServing, StreamingDecodeRefusesBytesAfterTheStream) {
  std::string text(300000, 'a');
  auto stored = testing::brotli_compress(text);
  host::assets::StreamingDecode whole(stored);
  EXPECT_EQ(read_rest(whole, 4096), std::make_pair(text, true));
  stored.push_back(0x42);
  host::assets::StreamingDecode junk(stored);
  EXPECT_FALSE(read_rest(junk, 4096).second);
}

// `brotli_decode` returns an empty result for a stream that is cut short, one with trailing bytes,
// random bytes, or no input at all.
TEST(AssetServing, BrotliDecodeRejectsDamagedStreams) {
  auto good = testing::brotli_compress("hello hello hello");
  ASSERT_TRUE(host::assets::brotli_decode(good));
  EXPECT_EQ(host::assets::brotli_decode(good)->view(), "hello hello hello");
  // Drops the final byte of the valid stream.
  std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() - 1));
  auto junk = good;
  junk.push_back(0x42);
  std::vector<std::uint8_t> noise = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};
  EXPECT_FALSE(host::assets::brotli_decode(cut));
  EXPECT_FALSE(host::assets::brotli_decode(junk));
  EXPECT_FALSE(host::assets::brotli_decode(noise));
  EXPECT_FALSE(host::assets::brotli_decode({}));
}

// The extension decides first, compared case-insensitively as ".PNG" shows. Without a known
// extension the leading bytes decide, with "text/plain" for text and "application/octet-stream"
// for other bytes.
TEST(AssetServing, MediaTypeFromTheNameThenTheContent) {
  // Views the string's bytes as an unsigned span without copying them.
  auto bytes = [](std::string_view s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  struct Case {
    const char* key;
    std::string_view content;
    const char* type;
  } cases[] = {
      {"/index.html", "<!doctype html>", "text/html"},
      {"/assets/index-BtxNipZf.js", "export {}", "text/javascript"},
      {"/assets/index-BV0XQNtv.css", "body{}", "text/css"},
      {"/assets/poppins-latin-300-normal-Dku2WoCh.woff2", "wOF2....", "font/woff2"},
      {"/assets/poppins-latin-300-normal-DCNuMXUj.woff", "wOFF....", "font/woff"},
      {"/audio/forest.wav", "RIFF\0\0\0\0WAVEfmt ", "audio/wav"},
      {"/audio/ocean.mp3", "\xff\xfb\x90\x00", "audio/mpeg"},
      {"/icons/velmoa-logo.PNG", "\x89PNG\r\n\x1a\n", "image/png"},
      // No telling name: the content decides.
      {"/blob", "\x89PNG\r\n\x1a\nIHDR", "image/png"},
      {"/sound", std::string_view("RIFF\x24\x00\x00\x00WAVEfmt ", 16), "audio/wav"},
      {"/tagged", "ID3\x04\x00", "audio/mpeg"},
      {"/page", "  <!DOCTYPE HTML><html>", "text/html"},
      {"/notes", "plain words\n", "text/plain"},
      {"/binary", std::string_view("\x00\x01\x02\xfe", 4), "application/octet-stream"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host::assets::media_type(c.key, bytes(c.content)), c.type) << c.key;
}

// Valid `%XX` sequences decode in either letter case; a lone or malformed `%` stays as written.
// Decoding is single-pass, so "%2541" gives "%41", and multi-byte UTF-8 arrives as its separate
// bytes.
TEST(AssetServing, PercentDecoding) {
  EXPECT_EQ(host::assets::percent_decode("/a%20b%2fc%2Fd"), "/a b/c/d");
  EXPECT_EQ(host::assets::percent_decode("/100%"), "/100%");
  EXPECT_EQ(host::assets::percent_decode("/%zz%4"), "/%zz%4");
  EXPECT_EQ(host::assets::percent_decode("/%25" "41"), "/%41");  // decoded once only
  EXPECT_EQ(host::assets::percent_decode("/caf%C3%A9"), "/caf\xc3\xa9");
}

}  // namespace
}  // namespace velmoa
