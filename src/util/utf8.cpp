/*
 * Checks UTF-8 by its well-formed byte ranges. sequence looks at one character at a position and
 * returns either its length or, negated, the length of the invalid stretch; valid, lossy and
 * quoted_prefix all walk text through it. next_code_point is a looser decoder that takes
 * continuation bytes unchecked. trim_unicode_space steps forward and back one code point at a time
 * against the White_Space set.
 */
#include "util/utf8.h"

namespace velmoa::util::utf8 {
namespace {

// Length of the valid sequence at s[i], or the length of the maximal invalid
// subpart as a negative number.
int sequence(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  // Leading bytes below 0xC2 and above 0xF4 never start a sequence; 0xC2..0xDF start two-byte
  // ones.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // Only the first continuation byte's range is narrowed. After E0 it excludes overlong forms,
    // after ED surrogates, after F0 overlong forms, and after F4 code points past U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // Running out of bytes, or a byte out of range, ends the invalid part before that byte. For
    // example, E2 82 followed by 'A' gives -2.
    if (i + k >= s.size()) return -k;
    unsigned char d = b(i + k);
    if (d < lo || d > hi) return -k;
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

}  // namespace

bool valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    int n = sequence(s, i);
    if (n < 0) return false;
    i += n;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    int n = sequence(s, i);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Skipping -n bytes lands on the byte that broke the sequence, so that byte is read again as
      // a possible start.
      i += -n;
    }
  }
  return out;
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t i = start;
    if (!is_white_space(next_code_point(s, i))) break;
    start = i;
  }
  std::size_t end = s.size();
  while (end > start) {
    // step back to the start of the last code point
    std::size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    std::size_t i = b;
    // When i != end, the bytes from b did not decode as one whole code point ending at end, so
    // trimming stops instead of cutting inside it.
    if (!is_white_space(next_code_point(s, i)) || i != end) break;
    end = b;
  }
  return s.substr(start, end - start);
}

std::string quoted_prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  std::size_t end = 0;
  while (end < max_bytes) {
    int n = sequence(s, end);
    std::size_t len = n > 0 ? static_cast<std::size_t>(n) : static_cast<std::size_t>(-n);
    // An invalid stretch is kept and counted at its own length. The cut falls before whatever
    // would pass max_bytes: with max 4 over "abc" and a two-byte character, end stops at 3.
    if (end + len > max_bytes) break;
    end += len;
  }
  return std::string(s.substr(0, end)) + "\u2026";
}

}  // namespace velmoa::util::utf8
