/*
 * Keeps the queue of measurement requests as a JSON document through store_file::Store, which is
 * given from_json to read the document and encode to write it. enqueue and mark_sent_to edit the
 * loaded Queue inside store_.change, and their callback's answer decides whether the result is
 * saved. from_json refuses the whole document if any part is misshaped. to_json writes keys in a
 * fixed order and sent_to in ascending order. to_request_message turns an entry into the
 * protocol's RequestMeasurement.
 */
#include "companion_sync/queue.h"

#include <algorithm>

namespace velmoa::companion_sync::queue {
namespace {

using store_file::Record;

std::optional<Queue> from_json(const OrderedJson& v) {
  if (!v.is_object()) return std::nullopt;
  auto ver = v.find("version");
  // The version is checked before anything else, so a document whose version is not the integer 2
  // is refused as a whole.
  if (!store_file::is_integer_two(ver == v.end() ? nullptr : &*ver)) return std::nullopt;
  try {
    Record top(v, 2);
    Queue q;
    q.version = top.u32(0, "version");
    for (const OrderedJson& e : top.array(1, "entries")) {
      Record r(e, 5);
      QueuedRequest req;
      req.session_id = r.text(0, "session_id");
      req.phase = r.text(1, "phase");
      req.technique_name = r.text(2, "technique_name");
      req.queued_at = r.text(3, "queued_at");
      for (const OrderedJson& id : r.array(4, "sent_to")) {
        // A single non-string id makes the whole document unreadable. Repeated ids collapse into
        // one in the set.
        if (!id.is_string()) throw store_file::Unreadable{};
        req.sent_to.insert(id.get<std::string>());
      }
      q.entries.push_back(std::move(req));
    }
    return q;
  } catch (const store_file::Unreadable&) {
    // No partial queue is returned; an unreadable part means none.
    return std::nullopt;
  }
}

Result<std::string> encode(const Queue& q) { return store_file::pretty(to_json(q)); }

}  // namespace

OrderedJson to_json(const Queue& q) {
  OrderedJson j = OrderedJson::object();
  j["version"] = q.version;
  j["entries"] = OrderedJson::array();
  for (const auto& e : q.entries) {
    OrderedJson r = OrderedJson::object();
    r["session_id"] = e.session_id;
    r["phase"] = e.phase;
    r["technique_name"] = e.technique_name;
    r["queued_at"] = e.queued_at;
    r["sent_to"] = OrderedJson::array();
    for (const auto& id : e.sent_to) r["sent_to"].push_back(id);
    j["entries"].push_back(std::move(r));
  }
  return j;
}

std::string serialize(const Queue& q) { return dump_pretty(to_json(q)); }

std::optional<Queue> parse(std::string_view text) {
  auto v = parse_json_strict(text);
  if (!v) return std::nullopt;
  return from_json(*v);
}

File::File(const std::optional<std::filesystem::path>& dir) : store_(dir, kFileName, from_json, encode) {}

Queue File::load() { return store_.load(); }

Status File::save(const Queue& q) { return store_.save(q); }

// The changes below run under the file's lock; each answers false to skip the save.
Status File::enqueue(const QueuedRequest& request) {
  return store_.change([&](Queue& q) {
    for (const auto& e : q.entries)
      if (e.session_id == request.session_id && e.phase == request.phase) return false;
    q.entries.push_back(request);
    // Drops the oldest entries from the front. For example, the 51st append erases 1 entry and
    // keeps the newest 50.
    if (q.entries.size() > kMaxEntries)
      q.entries.erase(q.entries.begin(), q.entries.begin() + static_cast<long>(q.entries.size() - kMaxEntries));
    return true;
  });
}

Status File::mark_sent_to(const std::string& session_id, const std::string& phase, const std::string& client_id,
                          const std::vector<std::string>& paired_client_ids) {
  return store_.change([&](Queue& q) {
    auto same = [&](const QueuedRequest& e) { return e.session_id == session_id && e.phase == phase; };
    auto it = std::find_if(q.entries.begin(), q.entries.end(), same);
    if (it == q.entries.end()) return true;
    it->sent_to.insert(client_id);
    // With no paired ids, everyone stays false and the entry is kept. A client_id outside the
    // paired list is still recorded.
    bool everyone = !paired_client_ids.empty() &&
                    std::all_of(paired_client_ids.begin(), paired_client_ids.end(),
                                [&](const std::string& id) { return it->sent_to.count(id) != 0; });
    if (everyone) std::erase_if(q.entries, same);
    return true;
  });
}

protocol::RequestMeasurement to_request_message(const QueuedRequest& request) {
  return protocol::RequestMeasurement{request.session_id, request.phase, request.technique_name};
}

}  // namespace velmoa::companion_sync::queue
