#pragma once
// The paired phones, in "companion_paired_devices.json". Every operation
// reads the whole file and a change writes it back whole (the parsed document
// is kept while the file still holds the same bytes); a change that leaves
// the file's bytes as they are does not write them again.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion_sync/store_file.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoa::companion_sync::paired_devices {

inline constexpr const char* kFileName = "companion_paired_devices.json";

struct PairedDevice {
  std::string client_id;
  std::string client_name;
  std::string paired_at;
  std::optional<std::string> last_seen;
  std::optional<std::string> last_window_sent_at;
  bool operator==(const PairedDevice&) const = default;
};

struct PairedDevices {
  std::uint32_t version = 1;
  std::vector<PairedDevice> devices;
  bool operator==(const PairedDevices&) const = default;
};

OrderedJson to_json(const PairedDevice& d);
OrderedJson to_json(const PairedDevices& d);
// The file's text (pretty, no final line feed).
std::string serialize(const PairedDevices& d);
// None when the text breaks a reading rule.
std::optional<PairedDevices> parse(std::string_view text);

// The file in the data folder it is handed. No folder: every load gives the
// default, every change fails with "no app_data_dir".
class File {
 public:
  explicit File(const std::optional<std::filesystem::path>& dir);

  // Never fails: a missing or unreadable document reads as version 1, no devices.
  PairedDevices load();
  Status save(const PairedDevices& d);
  // Adds the phone at the end, or refreshes the first one with that id.
  Status upsert(const std::string& client_id, const std::string& client_name, const std::string& time);
  // Drops every device with that id.
  Status remove(const std::string& client_id);
  Status touch_last_seen(const std::string& client_id, const std::string& time);
  Status touch_window_sent(const std::string& client_id, const std::string& time);

 private:
  // load, change, save under the file's lock.
  Status change(const std::function<void(PairedDevices&)>& fn);

  store_file::Store<PairedDevices> store_;
};

}  // namespace velmoa::companion_sync::paired_devices
