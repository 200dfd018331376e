#pragma once
// Verification of minisign signatures with libsodium: Ed25519 over the
// BLAKE2b-512 hash of the file ("ED") or over the file itself (the legacy
// "Ed"), the key id, and the global signature over the signature and its
// trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmoa::updater::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The public-key file's text: an "untrusted comment:" line, then the base64
// key line.
Result<PublicKey> parse_public_key(std::string_view file_text);
// The same file, base64-encoded as a whole (how the build setting holds it).
Result<PublicKey> parse_public_key_base64(std::string_view encoded);

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// Checks `signature_text` (the four-line .minisig file) for `data`. On
// success, gives the trusted comment.
Result<std::string> verify(const PublicKey& key, std::string_view signature_text, std::string_view data);
// The same for the content of a file, read in pieces for the prehashed form
// (the legacy form signs the content itself, which is then mapped whole).
Result<std::string> verify_file(const PublicKey& key, std::string_view signature_text,
                                const std::filesystem::path& file);

}  // namespace velmoa::updater::minisign
