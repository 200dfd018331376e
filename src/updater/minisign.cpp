/*
 * Parses minisign public keys and checks minisign signatures with libsodium, for data in memory or
 * for a file. Both verify entry points wrap their input in a Content and call verify_content.
 * verify_content parses the four signature lines, checks the algorithm tag and key id, and
 * verifies the Ed25519 signature over either the BLAKE2b-512 hash or the content itself. It then
 * verifies the global signature over that signature and the trusted comment. A Content is asked
 * only for what the chosen form needs, so a file is streamed for hashing and mapped only for the
 * legacy form.
 */
#include "updater/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "util/files.h"
#include "util/sodium.h"

namespace velmoa::updater::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// libsodium is started once per process. The function-local static is initialised thread-safely,
// and a failed start is remembered, so every later call fails the same way.
bool sodium_ready() {
  static const bool ok = util::sodium::start();
  return ok;
}

// Lines split on line feeds, each without a trailing carriage return; one
// final empty line (after the last line feed) is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The <= bound lets text ending in a line feed produce the empty final line that the check after
  // the loop removes.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Decoding never yields more bytes than the input has characters, so an output as long as the text
// always suffices. The original alphabet is used and no characters are ignored, so stray spaces
// make decoding fail.
bool decode(std::string_view b64, std::vector<std::uint8_t>& out) {
  out.assign(b64.size(), 0);
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  out.resize(len);
  return true;
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  // Stored little-endian; shown as one 64-bit number in upper-case hex
  // without leading zeros, as the minisign tool writes it in key comments.
  std::uint64_t v = 0;
  // Byte 7 ends up most significant: id {0x01, 0, 0, 0, 0, 0, 0, 0} gives 1, printed as "1".
  for (int i = 7; i >= 0; --i) v = (v << 8) | id[static_cast<std::size_t>(i)];
  // Sixteen hex digits plus the terminator fit in 17 bytes.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
  return buf;
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
  if (!sodium_ready()) return err("libsodium could not be initialised");
  auto lines = lines_of(file_text);
  // Exactly two lines are accepted, so a trailing line feed is fine but any extra line is not.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return err("the public key is not a minisign key file");
  std::vector<std::uint8_t> raw;
  // The 42 bytes are the two-byte algorithm tag, the eight-byte key id and the 32-byte Ed25519
  // key, in that order.
  if (!decode(lines[1], raw) || raw.size() != 42) return err("the public key is not a minisign key file");
  if (raw[0] != 'E' || raw[1] != 'd') return err("the public key is not an Ed25519 minisign key");
  PublicKey k;
  std::copy(raw.begin() + 2, raw.begin() + 10, k.key_id.begin());
  std::copy(raw.begin() + 10, raw.end(), k.key.begin());
  return k;
}

Result<PublicKey> parse_public_key_base64(std::string_view encoded) {
  if (!sodium_ready()) return err("libsodium could not be initialised");
  std::vector<std::uint8_t> text;
  // The outer base64 wraps the whole key file, comment line included. Its decoded text is then
  // parsed like a file read from disk.
  if (encoded.empty() || !decode(encoded, text)) return err("the public key is not valid base64");
  return parse_public_key(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

namespace {

// The signed content, as a whole (the legacy form signs the content itself)
// or as its BLAKE2b-512 hash (the prehashed form).
class Content {
 public:
  virtual ~Content() = default;
  virtual Result<std::string_view> whole() = 0;
  virtual Status hash(std::array<std::uint8_t, crypto_generichash_BYTES_MAX>& out) = 0;
};

class MemoryContent : public Content {
 public:
  explicit MemoryContent(std::string_view data) : data_(data) {}
  Result<std::string_view> whole() override { return data_; }
  Status hash(std::array<std::uint8_t, crypto_generichash_BYTES_MAX>& out) override {
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data_.data()), data_.size(),
                       nullptr, 0);
    return {};
  }

 private:
  std::string_view data_;
};

// A file, hashed in pieces; the legacy form maps it whole.
class FileContent : public Content {
 public:
  explicit FileContent(const std::filesystem::path& path) : path_(path) {}
  ~FileContent() override {
    // A mapping exists only after whole() mapped a non-empty file; MAP_FAILED and null both mean
    // there is nothing to undo.
    if (map_ != MAP_FAILED && map_ != nullptr) ::munmap(map_, size_);
    if (fd_ >= 0) ::close(fd_);
  }
  Result<std::string_view> whole() override {
    if (Status st = open(); !st) return err(st.error());
    // An empty file is not mapped, since mmap refuses a zero length; the legacy form then verifies
    // an empty message.
    if (size_ == 0) return std::string_view();
    map_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (map_ == MAP_FAILED) return err("cannot read the package: " + util::files::errno_text(errno));
    return std::string_view(static_cast<const char*>(map_), size_);
  }
  Status hash(std::array<std::uint8_t, crypto_generichash_BYTES_MAX>& out) override {
    if (Status st = open(); !st) return st;
    crypto_generichash_state state;
    // Requesting out.size() bytes, 64, yields the BLAKE2b-512 digest the prehashed form signs. The
    // data is fed in 256 KiB reads, so memory does not grow with the package.
    crypto_generichash_init(&state, nullptr, 0, out.size());
    std::vector<unsigned char> buf(256 * 1024);
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      // A read interrupted by a signal is retried rather than treated as a failure.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return err("cannot read the package: " + util::files::errno_text(errno));
      if (n == 0) break;
      crypto_generichash_update(&state, buf.data(), static_cast<unsigned long long>(n));
    }
    crypto_generichash_final(&state, out.data(), out.size());
    return {};
  }

 private:
  // Opens the file on each call. verify_content calls only one of whole or hash, once, so a single
  // descriptor is held.
  Status open() {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return err("cannot read the package: " + util::files::errno_text(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return err("cannot read the package: " + util::files::errno_text(errno));
    size_ = static_cast<std::size_t>(st.st_size);
    return {};
  }

  std::filesystem::path path_;
  int fd_ = -1;
  std::size_t size_ = 0;
  void* map_ = nullptr;
};

// Checks go in this order: the shape of the four lines, the algorithm tag, the key id, the content
// signature, then the global signature. The trusted comment is returned only after both signatures
// hold.
Result<std::string> verify_content(const PublicKey& key, std::string_view signature_text, Content& content) {
  if (!sodium_ready()) return err("libsodium could not be initialised");
  if (signature_text.empty()) return err("the package is not signed");
  auto lines = lines_of(signature_text);
  std::vector<std::uint8_t> sig, global;
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted) ||
      !decode(lines[1], sig) || sig.size() != 74 || !decode(lines[3], global) || global.size() != crypto_sign_BYTES)
    return err("the package signature is not a minisign signature");

  // The tag decides what was signed: "ED" signs the BLAKE2b-512 hash, "Ed" the content itself. Any
  // other tag is refused.
  const bool prehashed = sig[0] == 'E' && sig[1] == 'D';
  const bool legacy = sig[0] == 'E' && sig[1] == 'd';
  if (!prehashed && !legacy) return err("the package signature uses an unknown algorithm");

  std::array<std::uint8_t, 8> id;
  std::copy(sig.begin() + 2, sig.begin() + 10, id.begin());
  // The key id is compared before any signature work, so a package signed with another key gets a
  // message naming both ids. sodium_memcmp compares in constant time.
  if (sodium_memcmp(id.data(), key.key_id.data(), id.size()) != 0)
    return err("the package is signed by another key (" + key_id_text(id) + ", expected " + key_id_text(key.key_id) +
               ")");
  const std::uint8_t* signature = sig.data() + 10;

  int rc;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash;
    if (Status st = content.hash(hash); !st) return err(st.error());
    rc = crypto_sign_verify_detached(signature, hash.data(), hash.size(), key.key.data());
  } else {
    auto data = content.whole();
    if (!data) return err(data.error());
    rc = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data->data()), data->size(),
                                     key.key.data());
  }
  if (rc != 0) return err("the package signature does not match its content");

  // The global signature covers the file signature and the trusted comment.
  std::string_view comment = lines[2].substr(kTrusted.size());
  // The global message is the 64 signature bytes followed by the comment text without its "trusted
  // comment: " prefix; a change to either fails this check.
  std::vector<std::uint8_t> signed_part(signature, signature + crypto_sign_BYTES);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global.data(), signed_part.data(), signed_part.size(), key.key.data()) != 0)
    return err("the signature's trusted comment does not match its signature");
  return std::string(comment);
}

}  // namespace

Result<std::string> verify(const PublicKey& key, std::string_view signature_text, std::string_view data) {
  MemoryContent content(data);
  return verify_content(key, signature_text, content);
}

Result<std::string> verify_file(const PublicKey& key, std::string_view signature_text,
                                const std::filesystem::path& file) {
  FileContent content(file);
  return verify_content(key, signature_text, content);
}

}  // namespace velmoa::updater::minisign
