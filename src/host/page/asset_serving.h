#pragma once
// Serving the compiled-in asset table to the page: which entry a request
// path names, its bytes (Brotli-decoded anew on every request) and its media
// type. Pure functions; the windowing backend calls serve() from its scheme
// handler. A large entry is decoded as it is read, so that its answer is never
// held whole in memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/page/assets.h"

namespace velmoa::host::assets {

// The scheme the application's pages are served under, and the page address
// of a window's page ("index.html" -> "velmoa://localhost/index.html").
inline constexpr std::string_view kScheme = "velmoa";
std::string page_address(std::string_view app_relative_path);

// An owned, malloc'ed byte buffer (handed to the web view without a copy).
class Bytes {
 public:
  Bytes() = default;
  ~Bytes() { std::free(data_); }
  Bytes(Bytes&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr, o.size_ = 0; }
  Bytes& operator=(Bytes&& o) noexcept {
    if (this != &o) {
      std::free(data_);
      data_ = o.data_, size_ = o.size_;
      o.data_ = nullptr, o.size_ = 0;
    }
    return *this;
  }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;

  // An uninitialised buffer of `capacity` bytes, of size 0; none when out of memory.
  static std::optional<Bytes> with_capacity(std::size_t capacity) {
    Bytes b;
    b.data_ = static_cast<std::uint8_t*>(std::malloc(capacity ? capacity : 1));
    if (!b.data_) return std::nullopt;
    return b;
  }
  // Moves the bytes into a buffer of `capacity` bytes (not less than the
  // size); false when out of memory, with the buffer unchanged.
  bool resize_capacity(std::size_t capacity) {
    auto* moved = static_cast<std::uint8_t*>(std::realloc(data_, capacity ? capacity : 1));
    if (!moved) return false;
    data_ = moved;
    return true;
  }
  // Sets the size after bytes were written; it never exceeds the capacity.
  void set_size(std::size_t size) { size_ = size; }
  std::uint8_t* data() { return data_; }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
  // Gives up ownership; the caller frees with std::free.
  std::uint8_t* release() {
    std::uint8_t* d = data_;
    data_ = nullptr, size_ = 0;
    return d;
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// "%XX" escapes become their byte; a '%' not followed by two hex digits stays.
std::string percent_decode(std::string_view text);

// The keys tried for a request path (still percent-encoded), in order: the
// path with one leading "/" stripped (empty means "index.html") looked up as
// "/" + path, then with ".html", then with "/index.html", and "/index.html".
std::vector<std::string> candidate_keys(std::string_view request_path);

// One Brotli stream decoded piece by piece, into buffers the caller gives.
class StreamingDecode {
 public:
  explicit StreamingDecode(std::span<const std::uint8_t> stored);
  ~StreamingDecode();
  StreamingDecode(const StreamingDecode&) = delete;
  StreamingDecode& operator=(const StreamingDecode&) = delete;

  // Decodes the next bytes into `out`: how many were written (0 once it has
  // ended), or none when the data is not exactly one valid stream (damaged,
  // cut short, or followed by other bytes). A damaged stream stays failed.
  std::optional<std::size_t> read(std::span<std::uint8_t> out);
  bool ended() const { return ended_; }

 private:
  struct State;
  State* st_;
  const std::uint8_t* next_in_;
  std::size_t avail_in_;
  bool ended_ = false;
  bool failed_ = false;
};

// One whole Brotli stream; none when the data is not exactly one valid stream.
std::optional<Bytes> brotli_decode(std::span<const std::uint8_t> stored);

// The media type of an entry, from its name and, when the name does not
// tell, from its first bytes.
std::string media_type(std::string_view key, std::span<const std::uint8_t> content);

// Entries that decode to at most this many bytes are answered whole; the
// answer to a larger one is its first this many bytes and the decoder of the
// rest.
inline constexpr std::size_t kWholeAnswerLimit = 256 * 1024;

struct Served {
  std::string key;
  Bytes body;  // the whole answer, or its first kWholeAnswerLimit bytes when `rest` is set
  std::string media_type;
  std::unique_ptr<StreamingDecode> rest;  // decodes what follows `body`; none when `body` is all
};

// The answer to a request, or none when no candidate decodes (an entry whose
// first kWholeAnswerLimit bytes fail to decode counts as missing; damage
// further on in a large entry fails the reading of `rest`).
std::optional<Served> serve(const AssetTable& table, std::string_view request_path);

}  // namespace velmoa::host::assets
