#include "companion_sync/history.h"

#include "companion_sync/store_file.h"

namespace velmoa::companion_sync::history {
namespace {

using store_file::Record;

std::optional<PhaseCapture> capture_from(const OrderedJson* v) {
  if (!v) return std::nullopt;
  Record r(*v, 6);
  PhaseCapture c;
  c.rmssd_ms = r.opt_f64(0, "rmssd_ms");
  c.sdnn_ms = r.opt_f64(1, "sdnn_ms");
  c.sample_count = r.u32(2, "sample_count");
  c.snr_db = r.opt_f64(3, "snr_db");
  c.status = r.text(4, "status");
  c.received_at = r.text(5, "received_at");
  return c;
}

std::optional<HrvHistory> from_json(const OrderedJson& v) {
  if (!v.is_object()) return std::nullopt;
  auto ver = v.find("version");
  if (!store_file::is_integer_two(ver == v.end() ? nullptr : &*ver)) return std::nullopt;
  try {
    Record top(v, 2);
    HrvHistory h;
    h.version = top.u32(0, "version");
    for (const OrderedJson& e : top.array(1, "readings")) {
      Record r(e, 4);
      HrvReading reading;
      reading.session_id = r.text(0, "session_id");
      reading.first_seen_at = r.text(1, "first_seen_at");
      reading.pre = capture_from(r.opt_value(2, "pre"));
      reading.post = capture_from(r.opt_value(3, "post"));
      h.readings.push_back(std::move(reading));
    }
    return h;
  } catch (const store_file::Unreadable&) {
    return std::nullopt;
  }
}

OrderedJson opt_capture(const std::optional<PhaseCapture>& c) { return c ? to_json(*c) : OrderedJson(nullptr); }

}  // namespace

OrderedJson to_json(const PhaseCapture& c) {
  OrderedJson j = OrderedJson::object();
  j["rmssd_ms"] = store_file::opt(c.rmssd_ms);
  j["sdnn_ms"] = store_file::opt(c.sdnn_ms);
  j["sample_count"] = c.sample_count;
  j["snr_db"] = store_file::opt(c.snr_db);
  j["status"] = c.status;
  j["received_at"] = c.received_at;
  return j;
}

OrderedJson to_json(const HrvReading& r) {
  OrderedJson j = OrderedJson::object();
  j["session_id"] = r.session_id;
  j["first_seen_at"] = r.first_seen_at;
  j["pre"] = opt_capture(r.pre);
  j["post"] = opt_capture(r.post);
  return j;
}

OrderedJson to_json(const HrvHistory& h) {
  OrderedJson j = OrderedJson::object();
  j["version"] = h.version;
  j["readings"] = OrderedJson::array();
  for (const auto& r : h.readings) j["readings"].push_back(to_json(r));
  return j;
}

std::string serialize(const HrvHistory& h) { return dump_pretty(to_json(h)); }

std::optional<HrvHistory> parse(std::string_view text) {
  auto v = parse_json_strict(text);
  if (!v) return std::nullopt;
  return from_json(*v);
}

HrvHistory load() {
  auto v = store_file::read(kFileName);
  if (!v) return {};
  return from_json(*v).value_or(HrvHistory{});
}

Status merge(const std::string& session_id, bool is_post, const PhaseCapture& capture) {
  if (session_id.empty()) return err("empty session_id");
  return store_file::modify(kFileName, [&]() -> Status {
    HrvHistory h = load();
    HrvReading* found = nullptr;
    for (auto& r : h.readings)
      if (r.session_id == session_id) {
        found = &r;
        break;
      }
    if (found) {
      (is_post ? found->post : found->pre) = capture;
    } else {
      HrvReading r;
      r.session_id = session_id;
      r.first_seen_at = capture.received_at;
      (is_post ? r.post : r.pre) = capture;
      h.readings.push_back(std::move(r));
    }
    if (h.readings.size() > kMaxReadings)
      h.readings.erase(h.readings.begin(), h.readings.begin() + static_cast<long>(h.readings.size() - kMaxReadings));
    return store_file::write(kFileName, to_json(h));
  });
}

}  // namespace velmoa::companion_sync::history
