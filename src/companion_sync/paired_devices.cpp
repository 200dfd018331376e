/*
 * Reads and writes the paired-phones document through store_file::Store, which is given from_json
 * as its reader and encode as its writer; parse and serialize do the same work for plain text.
 * Every mutating File method passes a lambda to change, which lets the Store load the document,
 * apply the edit and save it. Devices are matched by client_id, and when several share an id the
 * edits touch only the first.
 */
#include "companion_sync/paired_devices.h"

namespace velmoa::companion_sync::paired_devices {
namespace {

using store_file::Record;

// Reads the five fields by number and name. A field that breaks a reading rule throws
// store_file::Unreadable, and from_json catches it for the whole document.
PairedDevice device_from(const OrderedJson& v) {
  Record r(v, 5);
  PairedDevice d;
  d.client_id = r.text(0, "client_id");
  d.client_name = r.text(1, "client_name");
  d.paired_at = r.text(2, "paired_at");
  d.last_seen = r.opt_text(3, "last_seen");
  d.last_window_sent_at = r.opt_text(4, "last_window_sent_at");
  return d;
}

// A single bad device makes the entire document unreadable, so the Store falls back to its
// default. The version number is read but its value is not checked here.
std::optional<PairedDevices> from_json(const OrderedJson& v) {
  try {
    Record r(v, 2);
    PairedDevices out;
    out.version = r.u32(0, "version");
    for (const OrderedJson& d : r.array(1, "devices")) out.devices.push_back(device_from(d));
    return out;
  } catch (const store_file::Unreadable&) {
    return std::nullopt;
  }
}

// Pretty-printed text wrapped in a Result, which is the form the Store's writer takes.
Result<std::string> encode(const PairedDevices& d) { return store_file::pretty(to_json(d)); }

// The pointer points into the devices vector and stays valid only until that vector changes.
PairedDevice* first_with(PairedDevices& d, const std::string& client_id) {
  for (auto& dev : d.devices)
    if (dev.client_id == client_id) return &dev;
  return nullptr;
}

}  // namespace

OrderedJson to_json(const PairedDevice& d) {
  OrderedJson j = OrderedJson::object();
  j["client_id"] = d.client_id;
  j["client_name"] = d.client_name;
  j["paired_at"] = d.paired_at;
  j["last_seen"] = store_file::opt(d.last_seen);
  j["last_window_sent_at"] = store_file::opt(d.last_window_sent_at);
  return j;
}

OrderedJson to_json(const PairedDevices& d) {
  OrderedJson j = OrderedJson::object();
  j["version"] = d.version;
  j["devices"] = OrderedJson::array();
  for (const auto& dev : d.devices) j["devices"].push_back(to_json(dev));
  return j;
}

std::string serialize(const PairedDevices& d) { return dump_pretty(to_json(d)); }

std::optional<PairedDevices> parse(std::string_view text) {
  auto v = parse_json_strict(text);
  if (!v) return std::nullopt;
  return from_json(*v);
}

File::File(const std::optional<std::filesystem::path>& dir) : store_(dir, kFileName, from_json, encode) {}

// The lambda always returns true, so every edit counts as a change to the Store. Whether the bytes
// are actually written again is left to the Store.
Status File::change(const std::function<void(PairedDevices&)>& fn) {
  return store_.change([&](PairedDevices& d) {
    fn(d);
    return true;
  });
}

PairedDevices File::load() { return store_.load(); }

Status File::save(const PairedDevices& d) { return store_.save(d); }

// Re-pairing a known id keeps its last_window_sent_at and sets paired_at and last_seen to time. A
// new phone gets last_seen equal to time and no window time.
Status File::upsert(const std::string& client_id, const std::string& client_name, const std::string& time) {
  return change([&](PairedDevices& d) {
    if (PairedDevice* dev = first_with(d, client_id)) {
      dev->client_name = client_name;
      dev->paired_at = time;
      dev->last_seen = time;
    } else {
      d.devices.push_back(PairedDevice{client_id, client_name, time, time, std::nullopt});
    }
  });
}

// An id that is not present leaves the device list as it was.
Status File::remove(const std::string& client_id) {
  return change([&](PairedDevices& d) {
    std::erase_if(d.devices, [&](const PairedDevice& dev) { return dev.client_id == client_id; });
  });
}

// An unknown id changes nothing.
Status File::touch_last_seen(const std::string& client_id, const std::string& time) {
  return change([&](PairedDevices& d) {
    if (PairedDevice* dev = first_with(d, client_id)) dev->last_seen = time;
  });
}

Status File::touch_window_sent(const std::string& client_id, const std::string& time) {
  return change([&](PairedDevices& d) {
    if (PairedDevice* dev = first_with(d, client_id)) {
      dev->last_window_sent_at = time;
      dev->last_seen = time;
    }
  });
}

}  // namespace velmoa::companion_sync::paired_devices
