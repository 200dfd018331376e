#pragma once
// Serving the compiled-in asset table to the page: which entry a request
// path names, its bytes (Brotli-decoded anew on every request) and its media
// type. Pure functions; the windowing backend calls serve() from its scheme
// handler.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/assets.h"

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
  friend std::optional<Bytes> brotli_decode(std::span<const std::uint8_t> stored);
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// "%XX" escapes become their byte; a '%' not followed by two hex digits stays.
std::string percent_decode(std::string_view text);

// The keys tried for a request path (still percent-encoded), in order: the
// path with one leading "/" stripped (empty means "index.html") looked up as
// "/" + path, then with ".html", then with "/index.html", and "/index.html".
std::vector<std::string> candidate_keys(std::string_view request_path);

// One whole Brotli stream; none when the data is not exactly one valid stream.
std::optional<Bytes> brotli_decode(std::span<const std::uint8_t> stored);

// The media type of an entry, from its name and, when the name does not
// tell, from its first bytes.
std::string media_type(std::string_view key, std::span<const std::uint8_t> content);

struct Served {
  std::string key;
  Bytes body;
  std::string media_type;
};

// The answer to a request, or none when no candidate decodes (an entry that
// fails to decode counts as missing).
std::optional<Served> serve(const AssetTable& table, std::string_view request_path);

}  // namespace velmoa::host::assets
