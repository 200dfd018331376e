#pragma once
// Namespace linux_impl, not linux: GNU C++ predefines `linux` as a macro.
// The keychain on the freedesktop Secret Service (through libsecret), on the
// session bus: one item per service and account, the data as binary.
#include "platform/keychain.h"

namespace velmoa::platform::linux_impl {

class SecretServiceKeychain : public Keychain {
 public:
  KeychainStatus add(const std::string& service, const std::string& account,
                     const std::vector<std::uint8_t>& data) override;
  KeychainStatus update(const std::string& service, const std::string& account,
                        const std::vector<std::uint8_t>& data) override;
  KeychainStatus copy(const std::string& service, const std::string& account,
                      std::vector<std::uint8_t>& data) override;
  KeychainStatus remove(const std::string& service, const std::string& account) override;
};

}  // namespace velmoa::platform::linux_impl
