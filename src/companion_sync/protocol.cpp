/*
 * Encodes desktop-to-phone messages as one compact JSON line, and decodes phone-to-desktop lines
 * in either the keyed object form or the positional array form into the ClientMessage variant.
 * decode parses with a duplicate-key check and validates the type tag. Fields then reads each
 * value by key or by place, and the DecodeError it throws becomes decode's error result.
 * LineReader keeps received bytes in buf_, and scanned_ records how far that buffer has already
 * been searched for a line feed. read_line waits on the socket, while ready_line takes only bytes
 * already available and leaves end of stream or a read error in eof_ or failed_ for read_line to
 * report.
 */
#include "companion_sync/protocol.h"

#include <limits>

#include "companion_sync/text.h"
#include "util/json.h"
#include "util/utf8.h"

namespace velmoa::companion_sync::protocol {
namespace {

// A decoding failure; its text is the reader's error.
struct DecodeError {
  std::string text;
};

std::string kind_of(const OrderedJson& v) { return describe_json(v); }

// The fields of one message, by key (object form) or by place (array form,
// whose element 0 is the type).
class Fields {
 public:
  // Holds only a reference to the JSON value, so the value must outlive this object; decode builds
  // each Fields as a temporary over parsed->value.
  Fields(const OrderedJson& v, bool positional) : v_(v), positional_(positional) {}

  const OrderedJson* get(std::size_t index, const char* key) const {
    // Index 0 is the first value after the type tag, so it maps to element 1. This relies on
    // decode having checked that the array holds exactly value_count(type) values.
    if (positional_) return &v_[index + 1];
    // In object form an absent key gives null, which need turns into a "missing field" error and
    // the optional readers turn into none.
    auto it = v_.find(key);
    return it == v_.end() ? nullptr : &*it;
  }
  const OrderedJson& need(std::size_t index, const char* key) const {
    const OrderedJson* f = get(index, key);
    if (!f) throw DecodeError{std::string("missing field `") + key + "`"};
    return *f;
  }
  std::string text(std::size_t index, const char* key) const {
    const OrderedJson& f = need(index, key);
    if (!f.is_string()) throw DecodeError{"invalid type: " + kind_of(f) + ", expected a string for `" + key + "`"};
    return f.get<std::string>();
  }
  std::optional<std::string> opt_text(std::size_t index, const char* key) const {
    const OrderedJson* f = get(index, key);
    // An absent key and an explicit JSON null both read as none; in positional form only null can
    // give none.
    if (!f || f->is_null()) return std::nullopt;
    if (!f->is_string()) throw DecodeError{"invalid type: " + kind_of(*f) + ", expected a string for `" + key + "`"};
    return f->get<std::string>();
  }
  std::uint32_t u32(std::size_t index, const char* key) const {
    const OrderedJson& f = need(index, key);
    // Only JSON integers in 0..4294967295 pass. For example, -1 gives "invalid value", 4294967296
    // is above the limit and also gives "invalid value", and 2.0 is a float, so it gives "invalid
    // type".
    if (f.is_number_unsigned() || f.is_number_integer()) {
      bool neg = f.is_number_integer() && f.get<std::int64_t>() < 0;
      if (neg || f.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        throw DecodeError{"invalid value: " + kind_of(f) + ", expected u32 for `" + key + "`"};
      return static_cast<std::uint32_t>(f.get<std::uint64_t>());
    }
    throw DecodeError{"invalid type: " + kind_of(f) + ", expected u32 for `" + key + "`"};
  }
  std::optional<double> opt_f64(std::size_t index, const char* key) const {
    const OrderedJson* f = get(index, key);
    if (!f || f->is_null()) return std::nullopt;
    // Any JSON number is accepted, integers included, and converted to double.
    if (!f->is_number()) throw DecodeError{"invalid type: " + kind_of(*f) + ", expected f64 for `" + key + "`"};
    return f->get<double>();
  }

 private:
  const OrderedJson& v_;
  bool positional_;
};

// check_type has already run, so any type other than identify or auth is hrv_result. Fields are
// read in order, so the first bad field is the one reported.
ClientMessage decode_fields(const std::string& type, const Fields& f) {
  if (type == "identify") {
    Identify m;
    m.protocol = f.u32(0, "protocol");
    m.client_id = f.text(1, "client_id");
    m.client_name = f.text(2, "client_name");
    m.pairing_id = f.opt_text(3, "pairing_id");
    return m;
  }
  if (type == "auth") return Auth{f.text(0, "hmac_hex")};
  HrvResult m;
  m.session_id = f.text(0, "session_id");
  m.phase = f.text(1, "phase");
  // Fills the HrvReadings base part of the message from the values that start at index 2, after
  // session_id and phase.
  static_cast<HrvReadings&>(m) = read_readings(f, 2);
  return m;
}

// Gives the number of values after the tag in positional form. hrv_result has 7: session_id, phase
// and the five readings printed by debug.
std::size_t value_count(const std::string& type) { return type == "identify" ? 4 : type == "auth" ? 1 : 7; }

void check_type(const std::string& type) {
  if (type != "identify" && type != "auth" && type != "hrv_result")
    throw DecodeError{"unknown variant " + text::debug_str(type) + ", expected one of `identify`, `auth`, `hrv_result`"};
}

std::string opt_f64_text(const std::optional<double>& v) { return text::debug_opt(v); }

}  // namespace

// Keys are inserted into an OrderedJson, so they keep insertion order and "type" is written first.
// Hello's protocol always comes from kProtocolVersion, not from the message.
Result<std::string> encode_line(const ServerMessage& message) {
  OrderedJson j = OrderedJson::object();
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Hello>) {
          j["type"] = "hello";
          j["protocol"] = kProtocolVersion;
          j["server_id"] = m.server_id;
          j["server_name"] = m.server_name;
        } else if constexpr (std::is_same_v<M, Challenge>) {
          j["type"] = "challenge";
          j["nonce_hex"] = m.nonce_hex;
        } else if constexpr (std::is_same_v<M, Authed>) {
          j["type"] = "authed";
        } else if constexpr (std::is_same_v<M, AuthFailed>) {
          j["type"] = "auth_failed";
          j["reason"] = m.reason;
        } else {
          j["type"] = "request_measurement";
          j["session_id"] = m.session_id;
          j["phase"] = m.phase;
          j["technique_name"] = m.technique_name;
        }
      },
      message);
  std::string out;
  out.reserve(128);
  try {
    // The strict error handler makes dump throw on a string that is not valid UTF-8. The catch
    // returns that as an error instead of writing the line.
    out = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return err(e.what());
  }
  // The line feed ends the message for the phone's line reader.
  out += '\n';
  return out;
}

Result<ClientMessage> decode(std::string_view line) {
  auto parsed = parse_json_checked(line);
  if (!parsed) return err(parsed.error());
  const OrderedJson& v = parsed->value;
  try {
    if (v.is_object()) {
      // Repeated keys are refused only in object form, and the error names the first entry of
      // duplicate_top_keys.
      if (!parsed->duplicate_top_keys.empty())
        return err("duplicate field `" + *parsed->duplicate_top_keys.begin() + "`");
      auto t = v.find("type");
      if (t == v.end()) throw DecodeError{"missing field `type`"};
      if (!t->is_string()) throw DecodeError{"invalid type: " + kind_of(*t) + ", expected a variant name"};
      std::string type = t->get<std::string>();
      check_type(type);
      return decode_fields(type, Fields(v, false));
    }
    // An empty array, or one whose first element is not a string, falls through to the generic
    // "internally tagged" error.
    if (v.is_array() && !v.empty() && v[0].is_string()) {
      std::string type = v[0].get<std::string>();
      check_type(type);
      std::size_t want = value_count(type);
      // For example, ["auth"] has 0 values after the tag and gives "invalid length 0, expected 1
      // values for `auth`", while ["auth","ab01"] passes.
      if (v.size() - 1 != want)
        throw DecodeError{"invalid length " + std::to_string(v.size() - 1) + ", expected " + std::to_string(want) +
                          " values for `" + type + "`"};
      return decode_fields(type, Fields(v, true));
    }
    throw DecodeError{"invalid type: " + kind_of(v) + ", expected an internally tagged message"};
  } catch (const DecodeError& e) {
    return err(e.text);
  }
}

// Checks byte by byte. Bytes below 0x20 and 0x7F are rejected, and the C1 controls are caught by
// their lead byte 0xC2. For example, "A\0B" fails at byte 1.
bool valid_client_id(std::string_view id) {
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) <= 0x9F) return false;
  }
  return true;
}

std::string debug(const ClientMessage& message) {
  return std::visit(
      [](const auto& m) -> std::string {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Identify>) {
          return "Identify { protocol: " + std::to_string(m.protocol) + ", client_id: " + text::debug_str(m.client_id) +
                 ", client_name: " + text::debug_str(m.client_name) + ", pairing_id: " + text::debug_opt(m.pairing_id) +
                 " }";
        } else if constexpr (std::is_same_v<M, Auth>) {
          return "Auth { hmac_hex: " + text::debug_str(m.hmac_hex) + " }";
        } else {
          return "HrvResult { session_id: " + text::debug_str(m.session_id) + ", phase: " + text::debug_str(m.phase) +
                 ", rmssd_ms: " + opt_f64_text(m.rmssd_ms) + ", sdnn_ms: " + opt_f64_text(m.sdnn_ms) +
                 ", sample_count: " + std::to_string(m.sample_count) + ", snr_db: " + opt_f64_text(m.snr_db) +
                 ", status: " + text::debug_str(m.status) + " }";
        }
      },
      message);
}

asio::awaitable<Status> write_message(asio::ip::tcp::socket& socket, const ServerMessage& message) {
  auto line = encode_line(message);
  if (!line.ok()) co_return err(line.error());
  asio::error_code ec;
  // The encoded line is a local of the coroutine frame, so its buffer stays alive across the await
  // while async_write sends all of it.
  co_await asio::async_write(socket, asio::buffer(line.value()), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return err(ec.message());
  co_return Status{};
}

asio::awaitable<Result<std::optional<std::string>>> LineReader::read_line() {
  using Out = Result<std::optional<std::string>>;
  char chunk[kReadBufferBytes];
  for (;;) {
    // The search resumes at scanned_, so bytes already known to hold no line feed are not searched
    // again.
    std::size_t nl = buf_.find('\n', scanned_);
    if (nl != std::string::npos) {
      // The limit counts the bytes before the line feed. A line of exactly max_line_ bytes plus
      // its feed passes.
      if (nl > max_line_) co_return Out(err("line longer than " + std::to_string(max_line_) + " bytes"));
      std::string line = buf_.substr(0, nl + 1);
      buf_.erase(0, nl + 1);
      // The rest of the buffer has shifted to the front, so the search restarts from 0.
      scanned_ = 0;
      // The bad line is removed before the error is returned, so the buffer is already past it.
      if (!util::utf8::valid(line)) co_return Out(err("stream did not contain valid UTF-8"));
      co_return Out(std::optional<std::string>(std::move(line)));
    }
    // The next search after appending starts at the new bytes.
    scanned_ = buf_.size();
    // With no line feed yet, more than max_line_ bytes buffered already makes the line too long,
    // so reading stops before the buffer grows further.
    if (buf_.size() > max_line_) co_return Out(err("line longer than " + std::to_string(max_line_) + " bytes"));
    if (eof_) {
      // An empty buffer at end of stream is the end (none). Otherwise the leftover bytes are
      // returned once as a last line without a feed.
      if (buf_.empty()) co_return Out(std::optional<std::string>());
      std::string line = std::move(buf_);
      buf_.clear();
      scanned_ = 0;
      if (!util::utf8::valid(line)) co_return Out(err("stream did not contain valid UTF-8"));
      co_return Out(std::optional<std::string>(std::move(line)));
    }
    // A read error that ready_line met is reported only after the buffered lines have been handed
    // out.
    if (failed_) co_return Out(err(*failed_));
    asio::error_code ec;
    std::size_t n =
        co_await socket_.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) {
      eof_ = true;
      // The loop runs again so that buffered bytes still come out as the final line before the end
      // is reported.
      continue;
    }
    if (ec) co_return Out(err(ec.message()));
    if (n > 0) last_bytes_at_ = std::chrono::steady_clock::now();
    buf_.append(chunk, n);
  }
}

std::optional<std::string> LineReader::ready_line() {
  char chunk[kReadBufferBytes];
  for (;;) {
    std::size_t nl = buf_.find('\n', scanned_);
    if (nl != std::string::npos) {
      // A line that is too long or not valid UTF-8 is left in the buffer, so the next read_line
      // meets it and returns the error.
      if (nl > max_line_ || !util::utf8::valid(std::string_view(buf_).substr(0, nl + 1))) return std::nullopt;
      std::string line = buf_.substr(0, nl + 1);
      buf_.erase(0, nl + 1);
      scanned_ = 0;
      return line;
    }
    scanned_ = buf_.size();
    // In these states nothing is read; read_line delivers the remaining line, the end or the
    // error.
    if (eof_ || failed_ || buf_.size() > max_line_) return std::nullopt;
    asio::error_code ec;
    // With no bytes waiting, a read would block, so none is returned. An error from available also
    // gives none and is not recorded.
    if (socket_.available(ec) == 0 || ec) return std::nullopt;
    std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
    if (ec == asio::error::eof) {
      eof_ = true;
      return std::nullopt;
    }
    if (ec) {
      // The error is kept so the next read_line reports it instead of reading again.
      failed_ = ec.message();
      return std::nullopt;
    }
    if (n > 0) last_bytes_at_ = std::chrono::steady_clock::now();
    buf_.append(chunk, n);
  }
}

}  // namespace velmoa::companion_sync::protocol
