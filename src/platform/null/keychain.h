#pragma once
// A keychain that keeps nothing: every call fails with the reason.
#include <string>

#include "platform/keychain.h"

namespace velmoa::platform::null {

class NullKeychain : public Keychain {
 public:
  explicit NullKeychain(std::string reason) : reason_(std::move(reason)) {}
  KeychainStatus add(const std::string&, const std::string&, const std::vector<std::uint8_t>&) override { return fail(); }
  KeychainStatus update(const std::string&, const std::string&, const std::vector<std::uint8_t>&) override {
    return fail();
  }
  KeychainStatus copy(const std::string&, const std::string&, std::vector<std::uint8_t>&) override { return fail(); }
  KeychainStatus remove(const std::string&, const std::string&) override { return fail(); }

 private:
  KeychainStatus fail() const { return {KeychainCode::Failed, reason_}; }
  std::string reason_;
};

}  // namespace velmoa::platform::null
