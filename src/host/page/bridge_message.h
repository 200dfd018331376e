#pragma once
// One call as the page's side of the bridge sends it: the JSON text
// {"id":N,"cmd":NAME,"args":{...}} (or "bytes" instead of "args"), read into
// a command request, or refused. A refused call still gets its answer
// whenever its id can be read, so that the page's promise settles.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/command.h"

namespace velmoa::host {

// The most one call may carry, as JSON text. The page's own calls are a few
// hundred bytes; the injected script refuses a larger one before sending it.
inline constexpr std::size_t kMaxMessageBytes = 1u << 20;

struct PageMessage {
  std::optional<std::uint64_t> id;  // the call's id, when it can be read
  std::string refusal;              // not empty: the call is refused with this text
  CommandRequest request;           // name, arguments or bytes payload (when not refused)
};

PageMessage read_page_message(std::string_view text);

// The call's id from the text's start, as the page's side writes it
// ({"id":N, ...}), without reading the rest; for text that is too large or
// does not read as a whole.
std::optional<std::uint64_t> leading_id(std::string_view text);

// The refusal of a call larger than kMaxMessageBytes, as the injected script
// words it too.
std::string too_large_text(std::size_t bytes);

}  // namespace velmoa::host
