#pragma once
// Vocabulary the whole program uses, so it sits in namespace velmoa itself rather than velmoa::util.
// JSON helpers over nlohmann::json.
//  - Json keeps object keys sorted by bytes (the compact log lines use it).
//  - OrderedJson keeps declaration order (the pretty stored documents).
//
// Every reader of JSON text in the program goes through parse_json_events
// (or one of the parsers built on it): the whole byte range must be exactly
// one JSON value with only white space around it. A NUL byte anywhere, a
// byte-order mark, invalid UTF-8, trailing text and nesting deeper than
// kMaxJsonDepth are parse errors. What a parse error means (defaults, a
// skipped line, a refused message) is each reader's own business.
#include <cstddef>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmoa {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused before anything
// walks the decoded value.
inline constexpr std::size_t kMaxJsonDepth = 64;

namespace json_detail {

// The reader's own error text without its "[json.exception.…] " tag.
std::string library_error_text(const std::exception& e);
// NUL bytes and a byte-order mark, which the library would pass over.
Status check_bytes(std::string_view text);

// Forwards every event to the inner handler and stops at the depth limit or
// the first parse error, keeping its text.
template <class Inner>
class Guard {
 public:
  using number_integer_t = typename Inner::number_integer_t;
  using number_unsigned_t = typename Inner::number_unsigned_t;
  using number_float_t = typename Inner::number_float_t;
  using string_t = typename Inner::string_t;
  using binary_t = typename Inner::binary_t;

  explicit Guard(Inner& inner) : inner_(inner) {}

  bool null() { return inner_.null(); }
  bool boolean(bool v) { return inner_.boolean(v); }
  bool number_integer(number_integer_t v) { return inner_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return inner_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return inner_.number_float(v, s); }
  bool string(string_t& v) { return inner_.string(v); }
  bool binary(binary_t& v) { return inner_.binary(v); }
  bool key(string_t& k) { return inner_.key(k); }
  bool start_object(std::size_t n) { return open() && inner_.start_object(n); }
  bool start_array(std::size_t n) { return open() && inner_.start_array(n); }
  bool end_object() {
    --depth_;
    return inner_.end_object();
  }
  bool end_array() {
    --depth_;
    return inner_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error_.empty()) error_ = library_error_text(e);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool open() {
    if (++depth_ > kMaxJsonDepth) {
      error_ = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    return true;
  }

  Inner& inner_;
  std::size_t depth_ = 0;
  std::string error_;
};

}  // namespace json_detail

// Feeds one JSON value to `handler` (an nlohmann SAX handler). A handler that
// answers false stops the parse; that counts as an error too ("rejected").
template <class Handler>
Status parse_json_events(std::string_view text, Handler& handler) {
  if (Status st = json_detail::check_bytes(text); !st) return st;
  json_detail::Guard<Handler> guard(handler);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &guard, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {
    return err(json_detail::library_error_text(e));
  }
  if (ok) return {};
  return err(guard.error().empty() ? std::string("rejected") : guard.error());
}

// One JSON value as the library builds it (a repeated key keeps its last value).
Result<Json> parse_json(std::string_view text);

struct ParsedJson {
  OrderedJson value;
  // Keys that occur more than once in the top-level object.
  std::set<std::string> duplicate_top_keys;
  // True when some object at any depth repeats a key.
  bool any_duplicate = false;
};

// One JSON value in declaration order. Duplicate keys do not fail the parse;
// they are reported (the first occurrence's value is kept).
Result<ParsedJson> parse_json_checked(std::string_view text);

// Parses and rejects a document in which any object repeats a key.
std::optional<OrderedJson> parse_json_strict(std::string_view text);

// Compact text, as the logs and the wire use it.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);
// Two-space pretty text without a trailing line feed.
std::string dump_pretty(const OrderedJson& value);

// A short description of a JSON value's kind and content for error texts,
// e.g. `string "abc"`, `integer -5`, `floating point 12.5`, `boolean true`.
std::string describe_json(const Json& value);
std::string describe_json(const OrderedJson& value);

}  // namespace velmoa
