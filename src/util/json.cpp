#include "util/json.h"

#include <vector>

namespace velmoa {
namespace {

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
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) {
    frames_.push_back(Frame{OrderedJson::object(), {}, {}, true});
    return true;
  }
  bool key(string_t& k) {
    Frame& f = frames_.back();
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
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }

 private:
  struct Frame {
    OrderedJson value;
    std::string pending_key;
    std::set<std::string> keys;
    bool is_object;
    bool skip_next = false;
  };

  bool put(OrderedJson v) {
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
  bool failed_ = false;
};

}  // namespace

std::optional<ParsedJson> parse_json_checked(std::string_view text) {
  ParsedJson out;
  CheckedSax sax(out);
  bool ok = false;
  try {
    ok = OrderedJson::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!ok || sax.failed()) return std::nullopt;
  return out;
}

std::optional<OrderedJson> parse_json_strict(std::string_view text) {
  auto parsed = parse_json_checked(text);
  if (!parsed || parsed->any_duplicate) return std::nullopt;
  return std::move(parsed->value);
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string dump_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string dump_pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace velmoa
