#pragma once
// Reading a log line's record without building it: the line is checked by
// the same rules as the program's JSON reader (util/json.h), and only the
// values a reader asks for are handed out, as their text in the line.
#include <span>
#include <string>
#include <string_view>

namespace velmoa::sessions {

// A top-level member a reader wants. After scan_object, `value` is the text
// of its value in the line (a string still in its quotes, with its escapes;
// an object or array whole) and `found` says whether the key was there. A
// repeated key gives its last value, as the JSON reader does.
struct Member {
  Member(std::string_view wanted_key) : key(wanted_key) {}  // NOLINT: a key reads as its member

  std::string_view key;
  std::string_view value;
  bool found = false;
};

// True when `text` is exactly one JSON object, white space around it
// allowed, that parse_json accepts: the same grammar, the same UTF-8 rules
// inside strings (and no other byte above 0x7F), escapes with whole surrogate
// pairs, numbers that fit a double, nesting of at most kMaxJsonDepth. Fills
// in the wanted members (keys compared after their escapes are decoded).
//
// `layout` may name the keys, in order, of the records a writer writes: a
// line in exactly that form (compact, each value a string, number or literal)
// is read on a shorter road; any other line the full way. The answer is the
// same either way.
bool scan_object(std::string_view text, std::span<Member> wanted, std::span<const std::string_view> layout = {});

// The text a string token that scan_object passed stands for (its quotes
// dropped, its escapes decoded).
std::string string_value(std::string_view token);

}  // namespace velmoa::sessions
