/*
 * Adapts the companion sync service to the page's commands: each coroutine takes the service by
 * value, awaits its operations and shapes the outcome into a status, a result or JSON. Pairing
 * chains payload, encoding, QR drawing and a status read, stopping at the first error.
 */
#include "companion_sync/companion_sync.h"

#include "companion_sync/paired_devices.h"
#include "companion_sync/pairing.h"
#include "companion_sync/secret_store.h"
#include "companion_sync/text.h"
#include "util/utf8.h"

namespace velmoa::companion_sync {

OrderedJson to_json(const PairingQr& q) {
  OrderedJson j = OrderedJson::object();
  j["payload_b64"] = q.payload_b64;
  j["qr_svg"] = q.qr_svg;
  j["seconds_remaining"] = q.seconds_remaining;
  return j;
}

asio::awaitable<CompanionStatus> companion_status(CompanionSync sync) {
  CompanionStatus st = co_await sync.status();
  co_return st;
}

asio::awaitable<Result<PairingQr>> companion_start_pairing(CompanionSync sync) {
  using Out = Result<PairingQr>;
  auto payload = co_await sync.start_pairing();
  if (!payload.ok()) co_return Out(err(payload.error()));
  auto encoded = payload.value().encode();
  if (!encoded.ok()) co_return Out(err(encoded.error()));
  auto svg = pairing::qr_svg(encoded.value());
  if (!svg.ok()) co_return Out(err(svg.error()));
  // Read after the QR is drawn, so the seconds are those left at that point; a missing count
  // answers 0.
  CompanionStatus st = co_await sync.status();
  co_return Out(PairingQr{encoded.value(), svg.value(), st.pairing_seconds_remaining.value_or(0)});
}

asio::awaitable<void> companion_cancel_pairing(CompanionSync sync) { co_await sync.cancel_pairing(); }

asio::awaitable<Status> companion_unpair(CompanionSync sync, std::string client_id) {
  // The secret is deleted first; if that fails the device stays listed and no new state is
  // emitted.
  if (Status st = secret_store::delete_secret(sync.keychain(), client_id); !st.ok()) co_return st;
  if (Status st = sync.stores().devices->remove(client_id); !st.ok()) co_return st;
  co_await sync.emit_state();
  co_return Status{};
}

Status companion_request_measurement(const CompanionSync& sync, const std::string& session_id,
                                     const std::string& phase, const std::string& technique_name) {
  // The phase is checked first, so a bad phase is the error even with a blank id; only a quoted
  // prefix is echoed.
  if (phase != "pre" && phase != "post") return err("invalid phase: " + util::utf8::quoted_prefix(phase));
  // An id made only of Unicode spaces counts as missing.
  if (util::utf8::trim_unicode_space(session_id).empty()) return err("session_id required");
  sync.enqueue_request(session_id, phase, technique_name);
  return {};
}

std::vector<history::HrvReading> companion_hrv_history(history::File& file) { return file.load().readings; }

OrderedJson readings_json(const std::vector<history::HrvReading>& readings) {
  OrderedJson j = OrderedJson::array();
  for (const auto& r : readings) j.push_back(history::to_json(r));
  return j;
}

}  // namespace velmoa::companion_sync
