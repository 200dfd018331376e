#pragma once
// The companion feature as the page's commands reach it: status, pairing,
// unpairing, measurement requests and the readings.
#include <asio.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "companion_sync/history.h"
#include "companion_sync/service.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoa::companion_sync {

using service::CompanionStatus;
using service::CompanionSync;

// The answer of companion_start_pairing.
struct PairingQr {
  std::string payload_b64;
  std::string qr_svg;
  std::uint64_t seconds_remaining = 0;
};
OrderedJson to_json(const PairingQr& q);

asio::awaitable<CompanionStatus> companion_status(CompanionSync sync);
asio::awaitable<Result<PairingQr>> companion_start_pairing(CompanionSync sync);
asio::awaitable<void> companion_cancel_pairing(CompanionSync sync);
asio::awaitable<Status> companion_unpair(CompanionSync sync, std::string client_id);
Status companion_request_measurement(const CompanionSync& sync, const std::string& session_id,
                                     const std::string& phase, const std::string& technique_name);
// The readings in the file, oldest first; never fails.
std::vector<history::HrvReading> companion_hrv_history(history::File& file);
OrderedJson readings_json(const std::vector<history::HrvReading>& readings);

}  // namespace velmoa::companion_sync
