/*
 * Reads one bridge call's JSON text into a PageMessage, or a refusal. Text that is too large or
 * unparsable is refused with whatever id leading_id() can pick from its start. Parsed text must be
 * an object with an unsigned id and a string command before its arguments or byte-payload flag are
 * taken.
 */
#include "host/page/bridge_message.h"

#include "util/json.h"
#include "util/utf8.h"

namespace velmoa::host {
namespace {

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

PageMessage refused(std::optional<std::uint64_t> id, std::string text) {
  PageMessage m;
  m.id = id;
  m.refusal = std::move(text);
  return m;
}

}  // namespace

std::string too_large_text(std::size_t bytes) {
  return "the call is too large: " + std::to_string(bytes) + " bytes, at most " + std::to_string(kMaxMessageBytes);
}

// Scans by hand for "{", "\"id\"" and ":", each after optional JSON whitespace, then a decimal
// number followed by ',' or '}'. E.g. {"id" : 12, ...} gives 12, while {"cmd":...} and {"id":"12"}
// give none.
std::optional<std::uint64_t> leading_id(std::string_view s) {
  std::size_t i = 0;
  auto skip = [&] {
    while (i < s.size() && json_space(s[i])) ++i;
  };
  auto take = [&](std::string_view token) {
    skip();
    if (s.substr(i, token.size()) != token) return false;
    i += token.size();
    return true;
  };
  if (!take("{") || !take("\"id\"") || !take(":")) return std::nullopt;
  skip();
  std::size_t start = i;
  std::uint64_t id = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    std::uint64_t digit = static_cast<std::uint64_t>(s[i] - '0');
    // Gives up on a number that would pass UINT64_MAX instead of letting it wrap around.
    if (id > (UINT64_MAX - digit) / 10) return std::nullopt;
    id = id * 10 + digit;
    ++i;
  }
  std::size_t digits = i - start;
  // As in JSON, only "0" itself may start with 0, so "012" gives none.
  if (digits == 0 || (digits > 1 && s[start] == '0')) return std::nullopt;
  skip();
  if (i >= s.size() || (s[i] != ',' && s[i] != '}')) return std::nullopt;
  return id;
}

PageMessage read_page_message(std::string_view text) {
  // The size check comes before parsing, so over-large text is never parsed.
  if (text.size() > kMaxMessageBytes) return refused(leading_id(text), too_large_text(text.size()));
  Result<Json> parsed = parse_json(text);
  if (!parsed.ok())
    return refused(leading_id(text), "the call is not valid JSON: " + util::utf8::quoted_prefix(parsed.error(), 160));
  const Json& msg = parsed.value();
  if (!msg.is_object()) return refused(std::nullopt, "the call is not a JSON object");
  auto id = msg.find("id");
  // A call without an unsigned id is refused with no id, since it has none to answer to.
  if (id == msg.end() || !id->is_number_unsigned()) return refused(std::nullopt, "the call has no id");
  PageMessage m;
  m.id = id->get<std::uint64_t>();
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) {
    m.refusal = "the call names no command";
    return m;
  }
  m.request.name = cmd->get<std::string>();
  // A "bytes" key wins over "args": only the flag is set here, and "args" is not read.
  if (msg.contains("bytes")) {
    m.request.bytes_payload = true;
  } else if (auto args = msg.find("args"); args != msg.end()) {
    m.request.args = *args;
  }
  return m;
}

}  // namespace velmoa::host
