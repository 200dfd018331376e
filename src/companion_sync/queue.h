#pragma once
// The measurement requests waiting for phones, in "companion_queue.json":
// each stays until every paired phone has received it (at most 50, oldest
// first). Kept like the paired devices (see paired_devices.h).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "companion_sync/protocol.h"
#include "companion_sync/store_file.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoa::companion_sync::queue {

inline constexpr const char* kFileName = "companion_queue.json";
inline constexpr std::size_t kMaxEntries = 50;

struct QueuedRequest {
  std::string session_id;
  std::string phase;
  std::string technique_name;
  std::string queued_at;
  std::set<std::string> sent_to;  // client ids, ascending byte order
  bool operator==(const QueuedRequest&) const = default;
};

struct Queue {
  std::uint32_t version = 2;
  std::vector<QueuedRequest> entries;
  bool operator==(const Queue&) const = default;
};

OrderedJson to_json(const Queue& q);
std::string serialize(const Queue& q);
// None when the text breaks a reading rule or its version is not 2.
std::optional<Queue> parse(std::string_view text);

// The file in the data folder it is handed. No folder: every load gives the
// default, every change fails with "no app_data_dir".
class File {
 public:
  explicit File(const std::optional<std::filesystem::path>& dir);

  // Never fails: no usable document reads as version 2 with no entries.
  Queue load();
  Status save(const Queue& q);
  // Appends the request unless its session id and phase are queued already;
  // keeps the newest 50.
  Status enqueue(const QueuedRequest& request);
  // Records that `client_id` received the request; drops it once every paired
  // device has (never with no paired device).
  Status mark_sent_to(const std::string& session_id, const std::string& phase, const std::string& client_id,
                      const std::vector<std::string>& paired_client_ids);

 private:
  store_file::Store<Queue> store_;
};
protocol::RequestMeasurement to_request_message(const QueuedRequest& request);

}  // namespace velmoa::companion_sync::queue
