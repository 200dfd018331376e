#pragma once
// The phone protocol, version 2: one compact JSON object per line, tagged by
// its "type". The desktop sends ServerMessage and accepts ClientMessage.
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "companion_sync/hrv_readings.h"
#include "util/result.h"

namespace velmoa::companion_sync::protocol {

inline constexpr std::uint32_t kProtocolVersion = 2;
// The longest line the desktop reads from a phone (without its line feed).
// The protocol's messages are a few hundred bytes; a longer line ends the
// connection.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
// The buffered reader's chunk.
inline constexpr std::size_t kReadBufferBytes = 8192;

// Desktop to phone.
struct Hello {
  std::string server_id;
  std::string server_name;
};
struct Challenge {
  std::string nonce_hex;
};
struct Authed {};
struct AuthFailed {
  std::string reason;
};
struct RequestMeasurement {
  std::string session_id;
  std::string phase;
  std::string technique_name;
  bool operator==(const RequestMeasurement&) const = default;
};
using ServerMessage = std::variant<Hello, Challenge, Authed, AuthFailed, RequestMeasurement>;

// Phone to desktop.
struct Identify {
  std::uint32_t protocol = 0;
  std::string client_id;
  std::string client_name;
  std::optional<std::string> pairing_id;
};
struct Auth {
  std::string hmac_hex;
};
// The readings of one phase ("pre", "post") of a practice session.
struct HrvResult : HrvReadings {
  std::string session_id;
  std::string phase;
};
using ClientMessage = std::variant<Identify, Auth, HrvResult>;

// The message's line: compact JSON with "type" first and the keys in their
// order, followed by one line feed.
Result<std::string> encode_line(const ServerMessage& message);

// Decodes one trimmed line. Accepts the object form (keys in any order,
// unknown keys ignored, a repeated key refused) and the positional form
// ["type", value, ...] with every value of the message in order.
Result<ClientMessage> decode(std::string_view line);

// A phone's client id names its keychain item and its device record, so it
// may hold no control character (U+0000 to U+001F, U+007F to U+009F): the
// keychain's attributes end at a NUL, and "A\0B" would name phone "A".
bool valid_client_id(std::string_view id);

// E.g. Auth { hmac_hex: "ab01" }.
std::string debug(const ClientMessage& message);

// Writes the whole message line to the connection.
asio::awaitable<Status> write_message(asio::ip::tcp::socket& socket, const ServerMessage& message);

// Reads lines from a connection through an 8192-byte buffer. A line ends at
// a line feed (kept in the text); at end of stream the bytes read so far form
// the last line, and the next read reports the end (none).
class LineReader {
 public:
  explicit LineReader(asio::ip::tcp::socket& socket, std::size_t max_line = kMaxLineBytes)
      : socket_(socket), max_line_(max_line) {}

  asio::awaitable<Result<std::optional<std::string>>> read_line();

  // The next line when it has already arrived whole (in the buffer, or in
  // bytes waiting on the socket), without waiting; none otherwise, and none
  // for a line that read_line refuses (read_line then says why). Never while
  // a read_line is under way.
  std::optional<std::string> ready_line();

  // When bytes last came in (at first: when the reader was made).
  std::chrono::steady_clock::time_point last_bytes_at() const { return last_bytes_at_; }

 private:
  asio::ip::tcp::socket& socket_;
  std::size_t max_line_;
  std::string buf_;
  std::size_t scanned_ = 0;
  bool eof_ = false;
  std::optional<std::string> failed_;  // a read error that ready_line met
  std::chrono::steady_clock::time_point last_bytes_at_ = std::chrono::steady_clock::now();
};

}  // namespace velmoa::companion_sync::protocol
