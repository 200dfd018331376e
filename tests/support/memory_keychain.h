#pragma once
// A keychain in memory. A failure can be set for any operation to act as a
// locked or refusing keychain.
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/keychain.h"

namespace velmoa::testing {

class MemoryKeychain : public platform::Keychain {
 public:
  platform::KeychainStatus add(const std::string& service, const std::string& account,
                     const std::vector<std::uint8_t>& data) override;
  platform::KeychainStatus update(const std::string& service, const std::string& account,
                        const std::vector<std::uint8_t>& data) override;
  platform::KeychainStatus copy(const std::string& service, const std::string& account,
                      std::vector<std::uint8_t>& data) override;
  platform::KeychainStatus remove(const std::string& service, const std::string& account) override;

  enum class Op { Add, Update, Copy, Remove };
  // Every later call of `op` fails with `message` (none: works again).
  void fail(Op op, std::optional<std::string> message);

  std::optional<std::vector<std::uint8_t>> item(const std::string& service, const std::string& account) const;
  std::size_t size() const;

 private:
  std::optional<std::string> failure(Op op) const;

  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> items_;
  std::map<Op, std::string> failures_;
};

}  // namespace velmoa::testing
