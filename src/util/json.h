#pragma once
// JSON helpers over nlohmann::json.
//  - Json keeps object keys sorted by bytes (the compact log lines use it).
//  - OrderedJson keeps declaration order (the pretty stored documents).
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmoa {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct ParsedJson {
  OrderedJson value;
  // Keys that occur more than once in the top-level object.
  std::set<std::string> duplicate_top_keys;
  // True when some object at any depth repeats a key.
  bool any_duplicate = false;
};

// Parses one JSON value followed only by white space. Duplicate keys do not
// fail the parse; they are reported (the first occurrence's value is kept).
// Invalid UTF-8 and trailing text fail.
std::optional<ParsedJson> parse_json_checked(std::string_view text);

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

}  // namespace velmoa
