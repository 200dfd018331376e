#include "companion_sync/history.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace velmoa::companion_sync::history {
namespace {

using store_file::Record;

std::optional<PhaseCapture> capture_from(const OrderedJson* v) {
  if (!v) return std::nullopt;
  Record r(*v, 6);
  PhaseCapture c;
  static_cast<HrvReadings&>(c) = read_readings(r, 0);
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

namespace {

// The document's pretty text, as store_file::pretty(to_json(h)) gives it,
// with each reading's part kept from the save before when that reading is
// unchanged: a save at the cap writes 1,000 readings but formats only those
// that changed. Used under the file's lock.
class ReadingTexts {
 public:
  Result<std::string> encode(const HrvHistory& h) {
    std::lock_guard lock(mu_);
    ++generation_;
    std::string out;
    out.reserve(last_size_ + 512);
    out += "{\n  \"version\": " + std::to_string(h.version) + ",\n  \"readings\": ";
    if (h.readings.empty()) {
      out += "[]";
    } else {
      out += "[\n";
      bool first = true;
      for (const HrvReading& r : h.readings) {
        if (!first) out += ",\n";
        first = false;
        auto it = kept_.find(r.session_id);
        if (it == kept_.end() || it->second.reading != r) {
          auto dumped = store_file::pretty(to_json(r));
          if (!dumped.ok()) return err(dumped.error());
          // Two levels further in: every line of the reading gains four
          // spaces (a line feed never occurs inside a written string).
          std::string text = "    ";
          for (char c : dumped.value()) {
            text += c;
            if (c == '\n') text += "    ";
          }
          it = kept_.insert_or_assign(r.session_id, Kept{r, std::move(text), 0}).first;
        }
        it->second.generation = generation_;
        out += it->second.text;
      }
      out += "\n  ]";
    }
    out += "\n}";
    std::erase_if(kept_, [&](const auto& e) { return e.second.generation != generation_; });
    last_size_ = out.size();
    return out;
  }

 private:
  struct Kept {
    HrvReading reading;
    std::string text;
    std::uint64_t generation;  // the last encode that used it
  };
  std::mutex mu_;
  std::unordered_map<std::string, Kept> kept_;  // by session id
  std::uint64_t generation_ = 0;
  std::size_t last_size_ = 0;
};

// As one merge of its own would: the capture into the session's reading, or
// a new reading at the end, then the oldest beyond the cap dropped.
void apply(HrvHistory& h, const Merge& m) {
  HrvReading* found = nullptr;
  for (auto& r : h.readings)
    if (r.session_id == m.session_id) {
      found = &r;
      break;
    }
  if (found) {
    (m.is_post ? found->post : found->pre) = m.capture;
  } else {
    HrvReading r;
    r.session_id = m.session_id;
    r.first_seen_at = m.capture.received_at;
    (m.is_post ? r.post : r.pre) = m.capture;
    h.readings.push_back(std::move(r));
  }
  if (h.readings.size() > kMaxReadings)
    h.readings.erase(h.readings.begin(), h.readings.begin() + static_cast<long>(h.readings.size() - kMaxReadings));
}

}  // namespace

// Each file keeps the texts of its own last save.
File::File(const std::optional<std::filesystem::path>& dir)
    : store_(dir, kFileName, from_json,
             [texts = std::make_shared<ReadingTexts>()](const HrvHistory& h) { return texts->encode(h); }) {}

HrvHistory File::load() { return store_.load(); }

Status File::merge(const std::string& session_id, bool is_post, const PhaseCapture& capture) {
  return merge_all({Merge{session_id, is_post, capture}}).front();
}

std::vector<Status> File::merge_all(const std::vector<Merge>& merges) {
  std::vector<Status> results(merges.size());
  bool any = false;
  for (std::size_t i = 0; i < merges.size(); ++i) {
    if (merges[i].session_id.empty())
      results[i] = err("empty session_id");
    else
      any = true;
  }
  if (!any) return results;
  Status saved = store_.change([&](HrvHistory& h) {
    for (const Merge& m : merges)
      if (!m.session_id.empty()) apply(h, m);
    return true;
  });
  for (std::size_t i = 0; i < merges.size(); ++i)
    if (!merges[i].session_id.empty()) results[i] = saved;
  return results;
}

}  // namespace velmoa::companion_sync::history
