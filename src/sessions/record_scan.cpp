#include "sessions/record_scan.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "util/json.h"
#include "util/utf8.h"

namespace velmoa::sessions {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// True when one of the 8 bytes needs a look of its own inside a string: a
// quote, a backslash, a control character or a byte above 0x7F.
inline bool has_special(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t slash = w ^ (kOnes * '\\');
  const std::uint64_t t = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w) | w;
  return (t & kHighs) != 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at p as a number, or -1.
int hex4(const char* p) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hex_digit(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a number token's value is a finite double, as the JSON reader
// demands of every number it takes as floating point.
bool finite_number(const char* begin, const char* end) {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::string token(begin, end);
  return std::isfinite(::strtod_l(token.c_str(), nullptr, c_locale));
}

class Scanner {
 public:
  explicit Scanner(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  bool at_end() const { return p_ == end_; }
  char peek() const { return *p_; }
  const char* pos() const { return p_; }
  void skip() { ++p_; }

  void white_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // At an opening quote: moves past the closing one. `escaped` tells whether
  // the string holds a backslash.
  bool string(bool& escaped) {
    escaped = false;
    ++p_;
    for (;;) {
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        if (has_special(w)) break;
        p_ += 8;
      }
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        escaped = true;
        if (!escape()) return false;
      } else if (c < 0x20) {
        return false;
      } else if (c >= 0x80) {
        std::ptrdiff_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (end_ - p_ < n || !util::utf8::valid(std::string_view(p_, static_cast<std::size_t>(n)))) return false;
        p_ += n;
      } else {
        ++p_;
      }
    }
  }

  bool number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    const char* whole = p_;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    } else {
      return false;
    }
    const std::ptrdiff_t whole_digits = p_ - whole;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    bool exponent = false;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
      exponent = true;
    }
    // Without an exponent, fewer than 309 whole digits stay below DBL_MAX.
    if (exponent || whole_digits > 308) return finite_number(start, p_);
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

 private:
  bool digits() {
    if (p_ == end_ || !is_digit(*p_)) return false;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    return true;
  }

  // At a backslash: moves past the escape.
  bool escape() {
    if (end_ - p_ < 2) return false;
    switch (p_[1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        p_ += 2;
        return true;
      case 'u': {
        if (end_ - p_ < 6) return false;
        const int cp = hex4(p_ + 2);
        if (cp < 0) return false;
        p_ += 6;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a second half on its own
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
          const int low = hex4(p_ + 2);
          if (low < 0xDC00 || low > 0xDFFF) return false;
          p_ += 6;
        }
        return true;
      }
      default:
        return false;
    }
  }

  const char* p_;
  const char* end_;
};

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The wanted member named by a key token's inner text, or none.
Member* wanted_member(std::string_view inner, bool escaped, std::span<Member> wanted) {
  if (wanted.empty()) return nullptr;
  std::string decoded;
  if (escaped) {
    decoded = string_value(std::string_view(inner.data() - 1, inner.size() + 2));
    inner = decoded;
  }
  for (Member& m : wanted)
    if (m.key == inner) return &m;
  return nullptr;
}

// Reads a line written in the given layout: "{", then for each key in turn
// the key in quotes, ":" and a value that is no object or array, separated by
// ",", then "}" and nothing more. False when the line has any other form (it
// may still be a record); true when it is one, with the wanted members
// filled in. Keys in a layout are distinct, so each value is the only one.
bool scan_layout(std::string_view text, std::span<Member> wanted, std::span<const std::string_view> layout) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const std::string_view key = layout[i];
    if (static_cast<std::size_t>(end - p) < key.size() + 4 || p[0] != (i == 0 ? '{' : ',') || p[1] != '"' ||
        std::memcmp(p + 2, key.data(), key.size()) != 0 || p[key.size() + 2] != '"' || p[key.size() + 3] != ':')
      return false;
    p += key.size() + 4;
    if (p == end) return false;
    Scanner s(std::string_view(p, static_cast<std::size_t>(end - p)));
    bool ok;
    switch (*p) {
      case '"': {
        bool escaped;
        ok = s.string(escaped);
        break;
      }
      case 't': ok = s.literal("true"); break;
      case 'f': ok = s.literal("false"); break;
      case 'n': ok = s.literal("null"); break;
      default: ok = *p == '-' || is_digit(*p) ? s.number() : false; break;
    }
    if (!ok) return false;
    for (Member& m : wanted)
      if (m.key == key) {
        m.value = std::string_view(p, static_cast<std::size_t>(s.pos() - p));
        m.found = true;
      }
    p = s.pos();
  }
  return !layout.empty() && end - p == 1 && *p == '}';
}

}  // namespace

bool scan_object(std::string_view text, std::span<Member> wanted, std::span<const std::string_view> layout) {
  for (Member& m : wanted) {
    m.value = {};
    m.found = false;
  }
  if (!layout.empty()) {
    if (scan_layout(text, wanted, layout)) return true;
    for (Member& m : wanted) {
      m.value = {};
      m.found = false;
    }
  }
  Scanner s(text);
  s.white_space();
  if (s.at_end() || s.peek() != '{') return false;

  enum class Next { kValue, kKey, kAfter };
  Next next = Next::kValue;
  std::uint64_t objects = 0;  // bit d: the container at depth d + 1 is an object
  std::size_t depth = 0;
  Member* member = nullptr;  // the wanted member whose value is being read
  const char* member_start = nullptr;
  for (;;) {
    switch (next) {
      case Next::kValue: {
        s.white_space();
        if (s.at_end()) return false;
        if (depth == 1) member_start = s.pos();
        const char c = s.peek();
        if (c == '{' || c == '[') {
          if (depth == kMaxJsonDepth) return false;
          const std::uint64_t bit = std::uint64_t{1} << depth;
          objects = c == '{' ? objects | bit : objects & ~bit;
          ++depth;
          s.skip();
          s.white_space();
          if (!s.at_end() && s.peek() == (c == '{' ? '}' : ']')) {
            s.skip();
            --depth;
            next = Next::kAfter;
          } else {
            next = c == '{' ? Next::kKey : Next::kValue;
          }
          continue;
        }
        bool ok;
        if (c == '"') {
          bool escaped;
          ok = s.string(escaped);
        } else if (c == 't') {
          ok = s.literal("true");
        } else if (c == 'f') {
          ok = s.literal("false");
        } else if (c == 'n') {
          ok = s.literal("null");
        } else if (c == '-' || is_digit(c)) {
          ok = s.number();
        } else {
          ok = false;
        }
        if (!ok) return false;
        next = Next::kAfter;
        continue;
      }
      case Next::kKey: {
        s.white_space();
        if (s.at_end() || s.peek() != '"') return false;
        const char* start = s.pos();
        bool escaped;
        if (!s.string(escaped)) return false;
        if (depth == 1)
          member = wanted_member(std::string_view(start + 1, static_cast<std::size_t>(s.pos() - start - 2)), escaped,
                                 wanted);
        s.white_space();
        if (s.at_end() || s.peek() != ':') return false;
        s.skip();
        next = Next::kValue;
        continue;
      }
      case Next::kAfter: {
        if (depth == 1 && member) {  // a top-level member's value has just ended
          member->value = std::string_view(member_start, static_cast<std::size_t>(s.pos() - member_start));
          member->found = true;
          member = nullptr;
        }
        s.white_space();
        if (depth == 0) return s.at_end();
        if (s.at_end()) return false;
        const bool in_object = objects & (std::uint64_t{1} << (depth - 1));
        const char c = s.peek();
        s.skip();
        if (c == ',') {
          next = in_object ? Next::kKey : Next::kValue;
        } else if (c == (in_object ? '}' : ']')) {
          --depth;
          next = Next::kAfter;
        } else {
          return false;
        }
        continue;
      }
    }
  }
}

std::string string_value(std::string_view token) {
  std::string out;
  if (token.size() < 2) return out;
  std::string_view s = token.substr(1, token.size() - 2);
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '\\') {
      std::size_t next = s.find('\\', i);
      if (next == std::string_view::npos) next = s.size();
      out.append(s.substr(i, next - i));
      i = next;
      continue;
    }
    if (i + 1 >= s.size()) break;
    const char e = s[i + 1];
    if (e != 'u') {
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += e; break;  // '"', '\\', '/'
      }
      i += 2;
      continue;
    }
    if (i + 6 > s.size()) break;
    std::uint32_t cp = static_cast<std::uint32_t>(hex4(s.data() + i + 2));
    i += 6;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= s.size()) {
      const auto low = static_cast<std::uint32_t>(hex4(s.data() + i + 2));
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 6;
    }
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace velmoa::sessions
