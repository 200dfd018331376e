#pragma once
// The user's keychain of generic-password items, each found by its service
// and account. Calls block until the keychain answers.
#include <cstdint>
#include <string>
#include <vector>

namespace velmoa::platform {

enum class KeychainCode {
  Ok,
  NotFound,   // no item of that service and account
  Duplicate,  // add: the item exists already
  Failed,     // anything else; the message says what
};

struct KeychainStatus {
  KeychainCode code = KeychainCode::Ok;
  std::string message;  // the keychain's own words for a failure; never holds secret data

  bool ok() const { return code == KeychainCode::Ok; }
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  // Creates the item; Duplicate when it exists.
  virtual KeychainStatus add(const std::string& service, const std::string& account,
                             const std::vector<std::uint8_t>& data) = 0;
  // Replaces the data of the existing item; NotFound when there is none.
  virtual KeychainStatus update(const std::string& service, const std::string& account,
                                const std::vector<std::uint8_t>& data) = 0;
  // Copies the item's data into `data`; NotFound when there is none.
  virtual KeychainStatus copy(const std::string& service, const std::string& account,
                              std::vector<std::uint8_t>& data) = 0;
  // Deletes the item; NotFound when there is none.
  virtual KeychainStatus remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace velmoa::platform
