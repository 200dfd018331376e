/*
 * Renders strings, doubles and optionals in a debug form for log lines and errors, and writes
 * lines to standard error. debug_str and log_text share one escaper and differ only in quoting.
 * debug_f64 rebuilds a plain decimal from the shortest scientific digits.
 */
#include "companion_sync/text.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "util/utf8.h"

namespace velmoa::companion_sync::text {
namespace {

// Characters shown as \u{..}: controls and the invisible format characters.
bool is_hidden(char32_t c) {
  // Covers the C0 and C1 controls, DEL, the soft hyphen and the zero-width, direction, separator
  // and joiner ranges, plus the byte order mark.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

// The text with its controls, invisible characters and backslashes escaped;
// quoted, in double quotes with those escaped too.
std::string escaped(std::string_view s, bool quoted) {
  std::string out = quoted ? "\"" : "";
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t from = i;
    char32_t c = util::utf8::next_code_point(s, i);
    switch (c) {
      case '"':
        out += quoted ? "\\\"" : "\"";
        continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (is_hidden(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(s.substr(from, i - from));
    }
  }
  if (quoted) out += '"';
  return out;
}

}  // namespace

std::string debug_str(std::string_view s) { return escaped(s, true); }
std::string log_text(std::string_view s) { return escaped(s, false); }

// Traces: 123.45 gives "1.2345e+02", digits 12345, exp 2, so "123.45". 100 gives "1e+02", digits
// 1, exp 2, so "1" then "00" then ".0", making "100.0". 0.001 gives exp -3, so "0." then "00" then
// "1". 1e20 gives "1e20". stoi reads "+02" as 2.
std::string debug_f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  // Shortest round-trip digits and the decimal exponent, from scientific form.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  auto epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp = std::stoi(sci.substr(epos + 1));
  std::string digits;
  for (char ch : mant)
    if (ch != '.') digits += ch;
  std::string out = neg ? "-" : "";
  double mag = std::fabs(v);
  if (mag < 1e-4 || mag >= 1e16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exp);
    return out;
  }
  int n = static_cast<int>(digits.size());
  if (exp < 0) {
    out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  } else if (exp + 1 >= n) {
    out += digits + std::string(static_cast<std::size_t>(exp + 1 - n), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(exp + 1)) + "." + digits.substr(static_cast<std::size_t>(exp + 1));
  }
  return out;
}

std::string debug_opt(const std::optional<double>& v) { return v ? "Some(" + debug_f64(*v) + ")" : "None"; }
std::string debug_opt(const std::optional<std::string>& v) { return v ? "Some(" + debug_str(*v) + ")" : "None"; }

// Short writes continue from where they stopped, and EINTR retries. An error or a zero-byte write
// drops the rest of the line silently.
void log_line(std::string_view line) {
  std::string l(line);
  l += '\n';
  const char* p = l.data();
  std::size_t left = l.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // diagnostics are best effort
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace velmoa::companion_sync::text
