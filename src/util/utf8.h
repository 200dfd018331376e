#pragma once
// UTF-8 text: validity, lossy repair, code points and Unicode white space.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmoa::util::utf8 {

bool valid(std::string_view bytes);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy(std::string_view bytes);

// The code point that starts at s[i]; i moves past it. A byte that does not
// start a whole sequence gives U+FFFD and moves i by one. Continuation bytes
// are taken as they are, so only valid text decodes exactly.
char32_t next_code_point(std::string_view s, std::size_t& i);

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// Unicode white space removed from both ends (the text should be UTF-8).
std::string_view trim_unicode_space(std::string_view s);

// How much of a refused input an error text quotes.
inline constexpr std::size_t kQuotedPrefixBytes = 64;
// The text itself when it is at most `max_bytes` long; else its first bytes,
// cut before a character that would not fit whole, and "…".
std::string quoted_prefix(std::string_view s, std::size_t max_bytes = kQuotedPrefixBytes);

}  // namespace velmoa::util::utf8
