// One line from a phone, as the peer session decodes it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "companion_sync/protocol.h"
#include "util/utf8.h"

using namespace velmoa::companion_sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // The line reader hands on valid UTF-8 only; the session trims it.
  if (velmoa::util::utf8::valid(line)) line = velmoa::util::utf8::trim_unicode_space(line);
  auto m = protocol::decode(line);
  if (m.ok()) {
    // A decoded message can always be quoted in a log line.
    if (protocol::debug(m.value()).empty()) std::abort();
  } else if (m.error().empty()) {
    std::abort();  // a refusal always says why
  }
  return 0;
}
