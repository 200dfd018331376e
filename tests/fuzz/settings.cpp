// The settings file: whatever it holds reads as a record, and that record
// written and read again stays the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.h"

using namespace velmoa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  config::VelmoaConfig c = config::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string written = config::serialize(c);
  if (config::serialize(config::parse(written)) != written) std::abort();
  return 0;
}
