/*
 * Keeps the unauthenticated-connection table: admit evicts the oldest entries from the same
 * address, then the oldest overall, before appending the newcomer, and a slot's release removes
 * its entry by id. Displace callbacks are collected under the mutex and run after it is released,
 * so one that reaches back into the table does not wait on its own lock.
 */
#include "companion_sync/handshake_table.h"

#include <algorithm>

namespace velmoa::companion_sync::service {

HandshakeSlot& HandshakeSlot::operator=(HandshakeSlot&& o) noexcept {
  if (this != &o) {
    release();
    table_ = std::exchange(o.table_, nullptr);
    id_ = o.id_;
  }
  return *this;
}

// The pointer is cleared first, so a second release, or the destructor after one, returns false
// without touching the table.
bool HandshakeSlot::release() {
  HandshakeTable* t = std::exchange(table_, nullptr);
  return t && t->leave(id_);
}

HandshakeSlot HandshakeTable::admit(const asio::ip::address& source, std::size_t total, std::size_t per_address,
                                    Displace displace) {
  // Limits below 1 become 1, so the newcomer always fits after evictions.
  total = std::max<std::size_t>(total, 1);
  per_address = std::max<std::size_t>(per_address, 1);
  std::vector<std::pair<Displace, std::string>> displaced;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    auto same = [&](const Entry& e) { return e.source == source; };
    // Example: per_address 2 with two waiting from this address: 2 >= 2 evicts the older, leaving
    // one and room for the newcomer.
    while (static_cast<std::size_t>(std::count_if(waiting_.begin(), waiting_.end(), same)) >= per_address) {
      auto oldest = std::find_if(waiting_.begin(), waiting_.end(), same);
      displaced.emplace_back(std::move(oldest->displace),
                             std::to_string(per_address) + " connections from " + source.to_string() +
                                 " have not authenticated yet");
      waiting_.erase(oldest);
    }
    // With total 3 and three waiting, the front entry goes, whatever its address.
    while (waiting_.size() >= total) {
      displaced.emplace_back(std::move(waiting_.front().displace),
                             std::to_string(total) + " connections have not authenticated yet");
      waiting_.erase(waiting_.begin());
    }
    id = next_id_++;
    waiting_.push_back(Entry{id, source, std::move(displace)});
  }
  // An empty displace drops its entry silently.
  for (auto& [fn, reason] : displaced)
    if (fn) fn(reason);
  return HandshakeSlot(this, id);
}

bool HandshakeTable::leave(std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Entry& e) { return e.id == id; });
  if (it == waiting_.end()) return false;
  waiting_.erase(it);
  return true;
}

std::size_t HandshakeTable::size() const {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

std::size_t HandshakeTable::count_from(const asio::ip::address& source) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(waiting_.begin(), waiting_.end(), [&](const Entry& e) { return e.source == source; }));
}

}  // namespace velmoa::companion_sync::service
