/*
 * Answers page requests from the compiled-in, Brotli-compressed asset table. serve turns the
 * request path into an ordered list of candidate keys, decodes the first stored entry that decodes
 * cleanly and picks its media type. The type comes from the file extension when it is known, and
 * otherwise from sniffing the decoded bytes. Decoding writes straight into the malloc'ed buffer of
 * a Bytes and grows it by doubling, so the result can be handed on without a copy.
 */
#include "host/asset_serving.h"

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

// The size test comes first, so memcmp never reads past a short buffer. at lets "WEBP" or "WAVE"
// be matched at offset 8 of a RIFF header.
bool starts_with(std::span<const std::uint8_t> d, std::string_view magic, std::size_t at = 0) {
  return d.size() >= at + magic.size() && std::memcmp(d.data() + at, magic.data(), magic.size()) == 0;
}

bool valid_utf8_text(std::span<const std::uint8_t> d) {
  // Only the first 4096 bytes are checked. A NUL byte or an invalid lead byte rejects the data as
  // text.
  std::size_t i = 0, n = std::min<std::size_t>(d.size(), 4096);
  while (i < n) {
    std::uint8_t c = d[i];
    if (c == 0) return false;
    // The length comes from the lead byte: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. A continuation byte 10xxxxxx in lead position gives 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0) return false;
    // A sequence running past the end of the data is broken text. One that only crosses the 4096
    // limit is accepted without checking its tail.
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

std::string sniff(std::span<const std::uint8_t> d) {
  if (starts_with(d, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(d, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with(d, "GIF87a") || starts_with(d, "GIF89a")) return "image/gif";
  if (starts_with(d, "RIFF") && starts_with(d, "WEBP", 8)) return "image/webp";
  if (starts_with(d, "RIFF") && starts_with(d, "WAVE", 8)) return "audio/wav";
  // MPEG audio without an ID3 tag is recognised by its frame sync: 0xFF followed by a byte whose
  // top three bits are set.
  if (starts_with(d, "ID3") || (d.size() >= 2 && d[0] == 0xFF && (d[1] & 0xE0) == 0xE0)) return "audio/mpeg";
  if (starts_with(d, "OggS")) return "audio/ogg";
  if (starts_with(d, "wOF2")) return "font/woff2";
  if (starts_with(d, "wOFF")) return "font/woff";
  if (starts_with(d, std::string_view("\0asm", 4))) return "application/wasm";
  if (starts_with(d, "%PDF-")) return "application/pdf";
  if (valid_utf8_text(d)) {
    // Markup is matched case-insensitively within the first 512 bytes, after skipping leading
    // whitespace and byte-order-mark bytes.
    std::string head = lower(std::string_view(reinterpret_cast<const char*>(d.data()), std::min<std::size_t>(d.size(), 512)));
    std::size_t first = head.find_first_not_of(" \t\r\n\xef\xbb\xbf");
    if (first != std::string::npos) {
      std::string_view h = std::string_view(head).substr(first);
      if (h.starts_with("<!doctype html") || h.starts_with("<html")) return "text/html";
      // An XML prolog counts as SVG only when "<svg" appears somewhere in that 512-byte head.
      if (h.starts_with("<svg") || (h.starts_with("<?xml") && head.find("<svg") != std::string::npos))
        return "image/svg+xml";
    }
    // Valid text that is neither HTML nor SVG is plain text. Data that fails the UTF-8 check falls
    // through to octet-stream.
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
    // Two characters must follow the '%', so "%4" at the end or "%zz" is copied unchanged.
    // Decoding can yield any byte, including '/' from "%2F".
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

std::vector<std::string> candidate_keys(std::string_view request_path) {
  std::string path = percent_decode(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // For "/about" the keys are "/about", "/about.html", "/about/index.html" and "/index.html", so
  // an unknown path falls back to the main page.
  std::vector<std::string> keys = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  // The same key twice is looked at once.
  std::vector<std::string> unique;
  // For an empty path "/index.html" is both the first and the last key. The duplicate is dropped,
  // leaving three keys.
  for (auto& k : keys)
    if (std::find(unique.begin(), unique.end(), k) == unique.end()) unique.push_back(std::move(k));
  return unique;
}

std::optional<Bytes> brotli_decode(std::span<const std::uint8_t> stored) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  Bytes out;
  // Output starts at twice the compressed size, with a floor of 4096 bytes, and doubles whenever
  // the decoder needs more room. The size is re-read after every round, so earlier output is kept.
  std::size_t capacity = std::max<std::size_t>(stored.size() * 2, 4096);
  out.data_ = static_cast<std::uint8_t*>(std::malloc(capacity));
  if (!out.data_) {
    BrotliDecoderDestroyInstance(st);
    return std::nullopt;
  }
  const std::uint8_t* next_in = stored.data();
  std::size_t avail_in = stored.size();
  BrotliDecoderResult r;
  for (;;) {
    // The output pointer is rebuilt from data_ each round because realloc may have moved the
    // buffer.
    std::uint8_t* next_out = out.data_ + out.size_;
    std::size_t avail_out = capacity - out.size_;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.size_ = static_cast<std::size_t>(next_out - out.data_);
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
    capacity *= 2;
    // If realloc fails, the old buffer is still owned by out and is freed by its destructor.
    auto* grown = static_cast<std::uint8_t*>(std::realloc(out.data_, capacity));
    if (!grown) {
      r = BROTLI_DECODER_RESULT_ERROR;
      break;
    }
    out.data_ = grown;
  }
  BrotliDecoderDestroyInstance(st);
  // Exactly one complete stream: no error, no truncation, nothing after it.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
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
  // Only the part after the last '/' is examined, so a dot in a folder name such as "/v1.2/app" is
  // not taken for an extension.
  std::string_view name = key.substr(key.rfind('/') == std::string_view::npos ? 0 : key.rfind('/') + 1);
  auto dot = name.rfind('.');
  // A name with no dot, or ending in one, is sniffed. Extensions match case-insensitively, so
  // "LOGO.PNG" gives image/png.
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    std::string ext = lower(name.substr(dot + 1));
    for (const auto& [e, type] : by_extension)
      if (e == ext) return std::string(type);
  }
  return sniff(content);
}

std::optional<Served> serve(const AssetTable& table, std::string_view request_path) {
  // Candidates are tried in order and the first that exists and decodes wins, so "/about" is
  // served before "/about.html" when both exist.
  for (const std::string& key : candidate_keys(request_path)) {
    auto stored = table.find(key);
    if (!stored) continue;
    auto body = brotli_decode(*stored);
    if (!body) continue;  // a damaged entry counts as missing
    // The type follows the key actually served, so a request for "/about" answered by
    // "/about.html" is typed text/html by its extension.
    std::string type = media_type(key, body->span());
    return Served{key, std::move(*body), std::move(type)};
  }
  return std::nullopt;
}

}  // namespace velmoa::host::assets
