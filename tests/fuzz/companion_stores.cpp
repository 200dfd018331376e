// The three companion files. The first byte picks the store; the rest is the
// file's content. A readable document written back and read again gives the
// same text: nothing the reader accepts is lost or changed by a write.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "companion_sync/history.h"
#include "companion_sync/paired_devices.h"
#include "companion_sync/queue.h"

using namespace velmoa::companion_sync;

namespace {

template <class Parse, class Serialize>
void round_trip(std::string_view text, Parse parse, Serialize serialize) {
  auto first = parse(text);
  if (!first) return;
  std::string written = serialize(*first);
  auto again = parse(written);
  if (!again || serialize(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      round_trip(text, paired_devices::parse,
                 [](const paired_devices::PairedDevices& d) { return paired_devices::serialize(d); });
      break;
    case 1:
      round_trip(text, queue::parse, [](const queue::Queue& q) { return queue::serialize(q); });
      break;
    default:
      round_trip(text, history::parse, [](const history::HrvHistory& h) { return history::serialize(h); });
      break;
  }
  return 0;
}
