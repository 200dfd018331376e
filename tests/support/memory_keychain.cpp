/*
 * Keeps keychain items in a map keyed by service and account, guarded by one mutex, and lets a
 * test make any operation fail with a chosen message.
 */
#include "support/memory_keychain.h"

namespace velmoa::testing {

// Called with mu_ already held by the caller; it takes no lock itself.
std::optional<std::string> MemoryKeychain::failure(Op op) const {
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

platform::KeychainStatus MemoryKeychain::add(const std::string& service, const std::string& account,
                                   const std::vector<std::uint8_t>& data) {
  std::lock_guard lock(mu_);
  // A configured failure comes before any lookup, so the operation fails whether or not the item
  // exists.
  if (auto f = failure(Op::Add)) return {platform::KeychainCode::Failed, *f};
  // emplace leaves an existing item as it is, so adding twice reports Duplicate and keeps the
  // first data.
  if (!items_.emplace(std::make_pair(service, account), data).second)
    return {platform::KeychainCode::Duplicate, "The specified item already exists in the keychain."};
  return {};
}

platform::KeychainStatus MemoryKeychain::update(const std::string& service, const std::string& account,
                                      const std::vector<std::uint8_t>& data) {
  std::lock_guard lock(mu_);
  if (auto f = failure(Op::Update)) return {platform::KeychainCode::Failed, *f};
  auto it = items_.find({service, account});
  // update never creates an item; a missing one is NotFound.
  if (it == items_.end()) return {platform::KeychainCode::NotFound, "The specified item could not be found in the keychain."};
  it->second = data;
  return {};
}

platform::KeychainStatus MemoryKeychain::copy(const std::string& service, const std::string& account,
                                    std::vector<std::uint8_t>& data) {
  std::lock_guard lock(mu_);
  if (auto f = failure(Op::Copy)) return {platform::KeychainCode::Failed, *f};
  auto it = items_.find({service, account});
  if (it == items_.end()) return {platform::KeychainCode::NotFound, "The specified item could not be found in the keychain."};
  // data is written only on success.
  data = it->second;
  return {};
}

platform::KeychainStatus MemoryKeychain::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mu_);
  if (auto f = failure(Op::Remove)) return {platform::KeychainCode::Failed, *f};
  // Zero erased means no item matched.
  if (items_.erase({service, account}) == 0)
    return {platform::KeychainCode::NotFound, "The specified item could not be found in the keychain."};
  return {};
}

void MemoryKeychain::fail(Op op, std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  // A message sets the failure, replacing any earlier one; none clears it.
  if (message)
    failures_[op] = *message;
  else
    failures_.erase(op);
}

// Reads without consulting the failure settings, so a test can check the stored bytes even while
// copy is set to fail.
std::optional<std::vector<std::uint8_t>> MemoryKeychain::item(const std::string& service,
                                                              const std::string& account) const {
  std::lock_guard lock(mu_);
  auto it = items_.find({service, account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryKeychain::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace velmoa::testing
