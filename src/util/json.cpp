/*
 * Parses JSON text through the guarded event reader, either into the library's own tree or into an
 * order-keeping tree that notes repeated keys, and also writes and describes values.
 * parse_json_checked drives CheckedSax, which keeps a stack of open containers and puts each
 * finished value into the innermost one. parse_json_strict builds on it and refuses any repeat.
 * The dump functions replace invalid UTF-8 instead of throwing.
 */
#include "util/json.h"

#include <vector>

#include "util/utf8.h"

namespace velmoa {
namespace {

// Builds the value bottom-up: a container's frame stays open until its end event, then the
// finished container is put into its parent like a scalar.
class CheckedSax {
 public:
  using number_integer_t = OrderedJson::number_integer_t;
  using number_unsigned_t = OrderedJson::number_unsigned_t;
  using number_float_t = OrderedJson::number_float_t;
  using string_t = OrderedJson::string_t;
  using binary_t = OrderedJson::binary_t;

  explicit CheckedSax(ParsedJson& out) : out_(out) {}

  bool null() { return put(OrderedJson(nullptr)); }
  bool boolean(bool v) { return put(OrderedJson(v)); }
  bool number_integer(number_integer_t v) { return put(OrderedJson(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(OrderedJson(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(OrderedJson(v)); }
  bool string(string_t& v) { return put(OrderedJson(std::move(v))); }
  // JSON text carries no binary values; answering false stops the parse, which is reported as
  // rejected.
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) {
    frames_.push_back(Frame{OrderedJson::object(), {}, {}, true});
    return true;
  }
  bool key(string_t& k) {
    Frame& f = frames_.back();
    // A repeated key keeps its first value, because skip_next drops the next value put into this
    // frame, including a whole object or array. For {"a":1,"a":2} the result is {"a":1} with "a"
    // in duplicate_top_keys, since only the outermost frame is open.
    if (!f.keys.insert(k).second) {
      out_.any_duplicate = true;
      if (frames_.size() == 1) out_.duplicate_top_keys.insert(k);
      f.skip_next = true;
    }
    f.pending_key = k;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    frames_.push_back(Frame{OrderedJson::array(), {}, {}, false});
    return true;
  }
  bool end_array() { return close(); }
 private:
  struct Frame {
    OrderedJson value;
    std::string pending_key;
    std::set<std::string> keys;
    bool is_object;
    bool skip_next = false;
  };

  bool put(OrderedJson v) {
    // With no frame open, this is the whole document's value: a lone scalar or the outermost
    // container just closed.
    if (frames_.empty()) {
      out_.value = std::move(v);
      return true;
    }
    Frame& f = frames_.back();
    if (f.is_object) {
      if (f.skip_next) {
        f.skip_next = false;
      } else {
        f.value[f.pending_key] = std::move(v);
      }
    } else {
      f.value.push_back(std::move(v));
    }
    return true;
  }
  bool close() {
    OrderedJson v = std::move(frames_.back().value);
    frames_.pop_back();
    return put(std::move(v));
  }

  ParsedJson& out_;
  std::vector<Frame> frames_;
};

}  // namespace

namespace json_detail {

std::string library_error_text(const std::exception& e) {
  std::string w = e.what();
  // Only a text starting with the library's tag loses it, so "[json.exception.x] bad" becomes
  // "bad"; other texts pass unchanged.
  if (auto p = w.find("] "); w.rfind("[json.exception", 0) == 0 && p != std::string::npos) w.erase(0, p + 2);
  return w;
}

Status check_bytes(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return err("byte-order mark before the JSON value");
  // The offset counts from zero, so "a\0b" reports offset 1.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return err("NUL byte at offset " + std::to_string(nul));
  return {};
}

}  // namespace json_detail

Result<Json> parse_json(std::string_view text) {
  Json out;
  nlohmann::detail::json_sax_dom_parser<Json> dom(out, /*allow_exceptions=*/false);
  if (Status st = parse_json_events(text, dom); !st) return err(st.error());
  return out;
}

Result<ParsedJson> parse_json_checked(std::string_view text) {
  ParsedJson out;
  CheckedSax sax(out);
  if (Status st = parse_json_events(text, sax); !st) return err(st.error());
  return out;
}

std::optional<OrderedJson> parse_json_strict(std::string_view text) {
  auto parsed = parse_json_checked(text);
  // A repeated key at any depth fails the parse, not only at the top level, and the reason is not
  // kept.
  if (!parsed || parsed->any_duplicate) return std::nullopt;
  return std::move(parsed.value().value);
}

std::string dump_compact(const Json& value) {
  // The output is compact, with non-ASCII kept as raw UTF-8; invalid UTF-8 in a string becomes
  // U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string dump_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string dump_pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

template <class J>
std::string describe(const J& value) {
  switch (value.type()) {
    case J::value_t::null:
      return "null";
    case J::value_t::boolean:
      return std::string("boolean `") + (value.template get<bool>() ? "true" : "false") + "`";
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case J::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    // The prefix is dumped as a JSON string, so it comes out quoted with its control characters
    // escaped.
    case J::value_t::string:
      // At most a short prefix of what was refused.
      return "string " + J(util::utf8::quoted_prefix(value.template get_ref<const std::string&>()))
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case J::value_t::array:
      return "sequence";
    case J::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace

std::string describe_json(const Json& value) { return describe(value); }
std::string describe_json(const OrderedJson& value) { return describe(value); }

}  // namespace velmoa
