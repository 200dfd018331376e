/*
 * Keeps each phone's secret bytes in a keychain under kService, with the account "client."
 * followed by its client id, and maps keychain status codes to results. A missing item loads as
 * none rather than an error. Storing adds the item and updates it if it already exists. Deleting a
 * missing item counts as success. Each function dereferences kc, so it must be non-null.
 */
#include "companion_sync/secret_store.h"

namespace velmoa::companion_sync::secret_store {
std::string account_for(const std::string& client_id) { return "client." + client_id; }

Result<std::optional<std::vector<std::uint8_t>>> load_secret(platform::Keychain* kc, const std::string& client_id) {
  using Out = Result<std::optional<std::vector<std::uint8_t>>>;
  std::vector<std::uint8_t> data;
  platform::KeychainStatus st = kc->copy(kService, account_for(client_id), data);
  if (st.code == platform::KeychainCode::NotFound) return Out(std::optional<std::vector<std::uint8_t>>());
  if (!st.ok()) return Out(err("keychain load: " + st.message));
  return Out(std::optional<std::vector<std::uint8_t>>(std::move(data)));
}

Status store_secret(platform::Keychain* kc, const std::string& client_id, const std::vector<std::uint8_t>& secret) {
  const std::string account = account_for(client_id);
  platform::KeychainStatus st = kc->add(kService, account, secret);
  if (st.code == platform::KeychainCode::Duplicate) st = kc->update(kService, account, secret);
  if (!st.ok()) return err("keychain store: " + st.message);
  return {};
}

Status delete_secret(platform::Keychain* kc, const std::string& client_id) {
  platform::KeychainStatus st = kc->remove(kService, account_for(client_id));
  if (st.ok() || st.code == platform::KeychainCode::NotFound) return {};
  return err("keychain delete: " + st.message);
}

}  // namespace velmoa::companion_sync::secret_store
