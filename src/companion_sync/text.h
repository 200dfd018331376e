#pragma once
// Small text helpers of the companion link.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmoa::companion_sync::text {

// Debug renderings used in log lines and error texts: a string in double
// quotes with escapes, a float in its shortest form that reads back the same
// (with at least one fractional digit, exponent form below 1e-4 and from 1e16
// up), and optional values as Some(..) or None.
std::string debug_str(std::string_view s);
std::string debug_f64(double v);
std::string debug_opt(const std::optional<double>& v);
std::string debug_opt(const std::optional<std::string>& v);

// A phone's text as it may stand inside a log line: the escapes of debug_str
// (so no line feed or other control starts a line of its own or hides
// characters), without the quotes; a double quote stays as it is.
std::string log_text(std::string_view s);

// Writes one line (a line feed is added) to standard error in a single write.
void log_line(std::string_view line);

}  // namespace velmoa::companion_sync::text
