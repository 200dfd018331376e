/*
 * Answers a page request from the compiled-in table. candidate_keys() lists the keys to try, and
 * serve() decodes the first entry that decodes into a Bytes buffer of at most kWholeAnswerLimit
 * bytes. media_type() names the type from the key's extension or, failing that, from the leading
 * bytes. When the entry is longer than the buffer, its StreamingDecode travels with the answer so
 * the rest can be read later. brotli_decode() runs the same fill loop with a growing buffer until
 * the stream ends.
 */
#include "host/page/asset_serving.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace velmoa::host::assets {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares at offset `at`, so RIFF containers are told apart by the tag at byte 8; data too short
// never matches.
bool starts_with(std::span<const std::uint8_t> d, std::string_view magic, std::size_t at = 0) {
  return d.size() >= at + magic.size() && std::memcmp(d.data() + at, magic.data(), magic.size()) == 0;
}

// Only the first 4096 bytes are checked; a NUL byte or a malformed UTF-8 sequence there makes the
// data binary.
bool valid_utf8_text(std::span<const std::uint8_t> d) {
  std::size_t i = 0, n = std::min<std::size_t>(d.size(), 4096);
  while (i < n) {
    std::uint8_t c = d[i];
    if (c == 0) return false;
    // The lead byte gives the sequence length, e.g. 0xE2 (1110xxxx) gives 3; a continuation byte
    // or a lead of 0xF8 and up gives 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0) return false;
    // A sequence running past the end of the data is invalid; one running past only the 4096-byte
    // window is accepted.
    if (i + len > d.size()) return false;
    if (i + len > n) break;  // cut at the sniffing limit: fine
    for (std::size_t k = 1; k < len; ++k)
      if ((d[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Binary signatures are tried before any text test, so data starting with a PNG signature is never
// taken as text.
std::string sniff(std::span<const std::uint8_t> d) {
  if (starts_with(d, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(d, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with(d, "GIF87a") || starts_with(d, "GIF89a")) return "image/gif";
  if (starts_with(d, "RIFF") && starts_with(d, "WEBP", 8)) return "image/webp";
  if (starts_with(d, "RIFF") && starts_with(d, "WAVE", 8)) return "audio/wav";
  // Either an ID3 tag, or an MPEG frame sync: 0xFF, then a byte whose top three bits are set.
  if (starts_with(d, "ID3") || (d.size() >= 2 && d[0] == 0xFF && (d[1] & 0xE0) == 0xE0)) return "audio/mpeg";
  if (starts_with(d, "OggS")) return "audio/ogg";
  if (starts_with(d, "wOF2")) return "font/woff2";
  if (starts_with(d, "wOFF")) return "font/woff";
  // The signature begins with a NUL, so its length is given explicitly.
  if (starts_with(d, std::string_view("\0asm", 4))) return "application/wasm";
  if (starts_with(d, "%PDF-")) return "application/pdf";
  if (valid_utf8_text(d)) {
    std::string head = lower(std::string_view(reinterpret_cast<const char*>(d.data()), std::min<std::size_t>(d.size(), 512)));
    std::size_t first = head.find_first_not_of(" \t\r\n\xef\xbb\xbf");
    if (first != std::string::npos) {
      std::string_view h = std::string_view(head).substr(first);
      if (h.starts_with("<!doctype html") || h.starts_with("<html")) return "text/html";
      // An XML prolog counts as SVG only when "<svg" appears somewhere in the first 512 lowercased
      // bytes.
      if (h.starts_with("<svg") || (h.starts_with("<?xml") && head.find("<svg") != std::string::npos))
        return "image/svg+xml";
    }
    // Valid UTF-8 that is neither HTML nor SVG is plain text, including an empty entry.
    return "text/plain";
  }
  return "application/octet-stream";
}

}  // namespace

std::string page_address(std::string_view app_relative_path) {
  std::string_view p = app_relative_path;
  if (p.starts_with("/")) p.remove_prefix(1);
  return std::string(kScheme) + "://localhost/" + std::string(p);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two characters after it, so a trailing "%4" or a "%zz" is copied as written.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Decoding happens before lookup. E.g. "/docs" tries "/docs", "/docs.html", "/docs/index.html" and
// "/index.html". "/" gives "/index.html", "/index.html.html" and "/index.html/index.html"; the
// final duplicate is dropped.
std::vector<std::string> candidate_keys(std::string_view request_path) {
  std::string path = percent_decode(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  std::vector<std::string> keys = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  // The same key twice is looked at once.
  std::vector<std::string> unique;
  for (auto& k : keys)
    if (std::find(unique.begin(), unique.end(), k) == unique.end()) unique.push_back(std::move(k));
  return unique;
}

struct StreamingDecode::State {
  BrotliDecoderState* decoder;
};

// The decoder reads straight from the stored span, which must outlive this object. A decoder that
// cannot be created leaves the object failed from the start.
StreamingDecode::StreamingDecode(std::span<const std::uint8_t> stored)
    : st_(new State{BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)}),
      next_in_(stored.data()),
      avail_in_(stored.size()) {
  if (!st_->decoder) failed_ = true;
}

StreamingDecode::~StreamingDecode() {
  if (st_->decoder) BrotliDecoderDestroyInstance(st_->decoder);
  delete st_;
}

// Each call lets the decoder advance next_in_ and avail_in_, so the input position carries over
// from one read to the next.
std::optional<std::size_t> StreamingDecode::read(std::span<std::uint8_t> out) {
  if (failed_) return std::nullopt;
  if (ended_ || out.empty()) return 0;
  std::uint8_t* next_out = out.data();
  std::size_t avail_out = out.size();
  BrotliDecoderResult r =
      BrotliDecoderDecompressStream(st_->decoder, &avail_in_, &next_in_, &avail_out, &next_out, nullptr);
  std::size_t written = out.size() - avail_out;
  switch (r) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      ended_ = true;
      // nothing may follow the stream
      if (avail_in_ != 0) failed_ = true;
      break;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      break;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      // All input taken in, the stream not ended: cut short, once what the
      // decoder still holds has come out.
      if (written == 0) failed_ = true;
      break;
    case BROTLI_DECODER_RESULT_ERROR:
      failed_ = true;
      break;
  }
  if (failed_) return std::nullopt;
  return written;
}

namespace {

// Decodes into `out` from its current size up to its capacity; false when
// the stream is damaged.
bool fill(StreamingDecode& decode, Bytes& out, std::size_t capacity) {
  while (!decode.ended() && out.size() < capacity) {
    auto n = decode.read({out.data() + out.size(), capacity - out.size()});
    if (!n) return false;
    out.set_size(out.size() + *n);
  }
  return true;
}

}  // namespace

std::optional<Bytes> brotli_decode(std::span<const std::uint8_t> stored) {
  StreamingDecode decode(stored);
  // Starts at twice the stored size, at least 4096 bytes, and doubles while the stream goes on;
  // e.g. 1000 stored bytes start at 4096, and 3000 start at 6000 and then grow to 12000.
  std::size_t capacity = std::max<std::size_t>(stored.size() * 2, 4096);
  auto out = Bytes::with_capacity(capacity);
  if (!out) return std::nullopt;
  for (;;) {
    if (!fill(decode, *out, capacity)) return std::nullopt;
    if (decode.ended()) return out;
    capacity *= 2;
    // realloc keeps the decoded bytes, and fill() resumes writing at the current size.
    if (!out->resize_capacity(capacity)) return std::nullopt;
  }
}

std::string media_type(std::string_view key, std::span<const std::uint8_t> content) {
  static const std::array<std::pair<std::string_view, std::string_view>, 26> by_extension = {{
      {"html", "text/html"},         {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},    {"css", "text/css"},           {"json", "application/json"},
      {"map", "application/json"},   {"txt", "text/plain"},         {"svg", "image/svg+xml"},
      {"png", "image/png"},          {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},          {"webp", "image/webp"},        {"ico", "image/x-icon"},
      {"woff", "font/woff"},         {"woff2", "font/woff2"},       {"ttf", "font/ttf"},
      {"otf", "font/otf"},           {"wav", "audio/wav"},          {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},          {"m4a", "audio/mp4"},          {"mp4", "video/mp4"},
      {"wasm", "application/wasm"},  {"pdf", "application/pdf"},
  }};
  std::string_view name = key.substr(key.rfind('/') == std::string_view::npos ? 0 : key.rfind('/') + 1);
  auto dot = name.rfind('.');
  // Only the last path segment's extension counts. A name with no dot or ending in '.' falls back
  // to sniffing; "/img/Logo.PNG" lowers to "png" and gives image/png.
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    std::string ext = lower(name.substr(dot + 1));
    for (const auto& [e, type] : by_extension)
      if (e == ext) return std::string(type);
  }
  return sniff(content);
}

std::optional<Served> serve(const AssetTable& table, std::string_view request_path) {
  for (const std::string& key : candidate_keys(request_path)) {
    auto stored = table.find(key);
    if (!stored) continue;
    // Each request gets its own decoder over the stored bytes.
    auto rest = std::make_unique<StreamingDecode>(*stored);
    auto body = Bytes::with_capacity(kWholeAnswerLimit);
    // Running out of memory ends the request instead of moving on to the next key.
    if (!body) return std::nullopt;
    // A failure within the first block moves on to the next key, so a damaged "/docs" can fall
    // through to "/docs.html".
    if (!fill(*rest, *body, kWholeAnswerLimit)) continue;  // a damaged entry counts as missing
    if (rest->ended()) {
      rest.reset();
      body->resize_capacity(body->size());  // a small answer keeps no spare room
    }
    std::string type = media_type(key, body->span());
    // The key returned is the one that matched, e.g. "/index.html" when the fallback served the
    // request.
    return Served{key, std::move(*body), std::move(type), std::move(rest)};
  }
  return std::nullopt;
}

}  // namespace velmoa::host::assets
