#pragma once
// The companion's three files in the one data folder the program resolved at
// start. Copies share the files.
#include <filesystem>
#include <memory>
#include <optional>

#include "companion_sync/history.h"
#include "companion_sync/paired_devices.h"
#include "companion_sync/queue.h"

namespace velmoa::companion_sync {

struct Stores {
  // The three in the folder; with none, every load gives the file's default
  // and every change fails with "no app_data_dir".
  explicit Stores(const std::optional<std::filesystem::path>& dir);

  std::shared_ptr<paired_devices::File> devices;
  std::shared_ptr<queue::File> queue;
  std::shared_ptr<history::File> history;
};

}  // namespace velmoa::companion_sync
