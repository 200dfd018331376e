#pragma once
// The connections that have connected but not authenticated yet, oldest
// first. A newcomer always gets a place: when its address already holds as
// many as one address may, the oldest of that address is closed to make room;
// when the whole table is full, the oldest of all is. One sender can hold no
// more than its own share, however many connections it opens or however
// slowly it talks, and a flood from many senders turns over the connections
// that have waited longest instead of shutting out the phone that has just
// connected (whose handshake takes a few round trips).
#include <asio/ip/address.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velmoa::companion_sync::service {

class HandshakeTable;

// One place in the table, given back when released or destroyed.
class HandshakeSlot {
 public:
  HandshakeSlot() = default;
  HandshakeSlot(HandshakeSlot&& o) noexcept : table_(std::exchange(o.table_, nullptr)), id_(o.id_) {}
  HandshakeSlot& operator=(HandshakeSlot&& o) noexcept;
  HandshakeSlot(const HandshakeSlot&) = delete;
  HandshakeSlot& operator=(const HandshakeSlot&) = delete;
  ~HandshakeSlot() { release(); }

  // Leaves the table. False when the place had been taken away already to
  // make room for a newer connection (or was never held).
  bool release();

 private:
  friend class HandshakeTable;
  HandshakeSlot(HandshakeTable* table, std::uint64_t id) : table_(table), id_(id) {}
  HandshakeTable* table_ = nullptr;
  std::uint64_t id_ = 0;
};

class HandshakeTable {
 public:
  // Told, once, why the place was taken away; it is called on the thread that
  // admitted the newcomer, outside the table's lock, and must only hand the
  // closing on to the connection's own executor.
  using Displace = std::function<void(const std::string& reason)>;

  // A place for a connection from `source`, at most `total` places in all and
  // `per_address` for one address (each at least 1). The table must outlive
  // the slot.
  HandshakeSlot admit(const asio::ip::address& source, std::size_t total, std::size_t per_address,
                      Displace displace);

  std::size_t size() const;
  std::size_t count_from(const asio::ip::address& source) const;

 private:
  friend class HandshakeSlot;
  bool leave(std::uint64_t id);

  struct Entry {
    std::uint64_t id;
    asio::ip::address source;
    Displace displace;
  };
  mutable std::mutex mu_;
  std::vector<Entry> waiting_;  // oldest first; a few dozen at most
  std::uint64_t next_id_ = 1;
};

}  // namespace velmoa::companion_sync::service
