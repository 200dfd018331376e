/*
 * Each of the three files gets the same folder; copies of Stores share them through the shared
 * pointers.
 */
#include "companion_sync/stores.h"

namespace velmoa::companion_sync {

Stores::Stores(const std::optional<std::filesystem::path>& dir)
    : devices(std::make_shared<paired_devices::File>(dir)),
      queue(std::make_shared<queue::File>(dir)),
      history(std::make_shared<history::File>(dir)) {}

}  // namespace velmoa::companion_sync
