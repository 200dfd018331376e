#pragma once
// The companion service: the one handle on the phone link. It owns the
// listener and its DNS-SD advertisement, the pending pairings, the broadcast
// channel of live measurement requests, and serves every connected phone.
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "companion_sync/handshake_table.h"
#include "companion_sync/paired_devices.h"
#include "companion_sync/pairing.h"
#include "companion_sync/protocol.h"
#include "companion_sync/stores.h"
#include "config/config.h"
#include "host/app.h"
#include "platform/computer_name.h"
#include "platform/dns_sd.h"
#include "platform/keychain.h"
#include "platform/local_network.h"
#include "platform/null/dns_sd.h"
#include "platform/null/keychain.h"
#include "util/async_mutex.h"
#include "util/broadcast.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoa::companion_sync::service {

inline constexpr std::size_t kChannelCapacity = 32;
inline constexpr const char* kStateEvent = "companion://state";
inline constexpr const char* kFallbackServerName = "Velmoa Mac";
inline constexpr const char* kInstanceName = "Velmoa";
inline constexpr const char* kServiceType = "_velmoa._tcp.local.";
inline constexpr const char* kHostName = "velmoa-mac.local.";

// What "companion://state" and companion_status carry.
struct CompanionStatus {
  bool running = false;
  std::string server_name;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::vector<companion_sync::paired_devices::PairedDevice> paired_devices;
  bool pairing_active = false;
  std::optional<std::uint64_t> pairing_seconds_remaining;
};
OrderedJson to_json(const CompanionStatus& s);

// The bounds on phones that have connected but not authenticated yet: how
// many at once, how many of them from one address (past either, the one that
// has waited longest makes room for the newcomer), how long one may stay
// silent, and how long its whole handshake may take. A slow phone that keeps
// sending stays within them.
struct ConnectionLimits {
  std::size_t unauthenticated = 32;
  std::size_t unauthenticated_per_address = 8;
  std::chrono::milliseconds silence = std::chrono::seconds(30);
  std::chrono::milliseconds handshake = std::chrono::minutes(10);
};

// All mutable companion state, behind the service's asynchronous mutex.
struct Inner {
  // The application handle, held weakly: the application owns this service
  // as shared state, and the two must not keep each other alive.
  std::weak_ptr<host::AppCore> app;
  std::string server_id;
  std::string server_name;
  std::optional<std::string> host;
  std::shared_ptr<platform::DnsSdResponder> mdns;
  pairing::PairingManager pairing;
  std::optional<std::uint16_t> port;
};

// Cheap to copy; every copy shares the state and the channel.
class CompanionSync {
 public:
  struct Shared {
    Shared(asio::any_io_executor ex, Inner in, Stores files)
        : inner(std::move(in)), executor(std::move(ex)), stores(std::move(files)) {}
    AsyncGuarded<Inner> inner;
    // Held for a whole listener start, so that two overlapping starts end
    // with one listener and one advertisement. Not the Inner mutex.
    AsyncMutex starting;
    asio::any_io_executor executor;
    Stores stores;  // the paired phones, the queue and the readings
    std::shared_ptr<platform::Keychain> keychain;
    std::shared_ptr<platform::DnsSd> dns_sd;
    std::shared_ptr<platform::LocalNetwork> network;
    ConnectionLimits limits;
    // Connections accepted that have not authenticated (or ended) yet.
    HandshakeTable handshakes;
  };

  CompanionSync(std::shared_ptr<Shared> shared, util::broadcast::Sender<protocol::ServerMessage> sender)
      : inner(std::move(shared)), tx(std::move(sender)) {}

  asio::awaitable<CompanionStatus> status() const;
  // Emits "companion://state" with a fresh status to every page; `times`
  // events with the same status.
  asio::awaitable<void> emit_state(std::size_t times = 1) const;
  // Binds, advertises and starts accepting, once per run.
  asio::awaitable<Status> ensure_listener_started() const;
  // The conversation with one connected phone. Until it has authenticated it
  // holds a place among the handshakes, which a newer connection may take.
  asio::awaitable<Status> serve_peer(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer) const;
  // Replaces any pending pairing with a new one (starting the listener first).
  asio::awaitable<Result<pairing::QrPayload>> start_pairing() const;
  asio::awaitable<void> cancel_pairing() const;
  // Queues the request and broadcasts it to the connected phones.
  void enqueue_request(const std::string& session_id, const std::string& phase,
                       const std::string& technique_name) const;

  platform::Keychain* keychain() const { return inner->keychain.get(); }
  const Stores& stores() const { return inner->stores; }

  std::shared_ptr<Shared> inner;
  util::broadcast::Sender<protocol::ServerMessage> tx;
};

// What the service is handed when it is created: the keychain, the DNS-SD
// responder, the local network (null: the machine's own interfaces) and the
// computer's name (null: the fallback name when HOSTNAME gives none).
struct ServiceFacilities {
  std::shared_ptr<platform::Keychain> keychain = std::make_shared<platform::null::NullKeychain>("no keychain available");
  std::shared_ptr<platform::DnsSd> dns_sd =
      std::make_shared<platform::null::NullDnsSd>("no DNS-SD responder available");
  std::shared_ptr<platform::LocalNetwork> network;
  std::shared_ptr<platform::ComputerName> computer;
};

// Creates the service (once, on the main thread, during the setup step), with
// the server id kept in the settings and the companion's files in `stores`.
// When a phone is paired already, the listener starts in the background.
CompanionSync start(host::App app, const config::Settings& settings, Stores stores, ServiceFacilities facilities,
                    ConnectionLimits limits = {});

// The IPv4 address of the interface toward the Internet, found by connecting
// a UDP socket (which sends nothing); none when there is no such route.
std::optional<std::string> local_ipv4();
// Now, UTC, whole seconds, "Z".
std::string now_rfc3339();
std::string hex(std::span<const std::uint8_t> bytes);

// The server's display name: $HOSTNAME when set (as is), else the trimmed
// computer name when not empty, else "Velmoa Mac".
std::string server_name_from(const char* hostname_env, platform::ComputerName* computer);

}  // namespace velmoa::companion_sync::service
