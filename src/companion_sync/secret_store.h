#pragma once
// The secret store: the phones' shared secrets in the user's keychain, one
// item per phone, service "com.velmoa.breathing.companion", account
// "client." + client id.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/keychain.h"
#include "util/result.h"

namespace velmoa::companion_sync::secret_store {

inline constexpr const char* kService = "com.velmoa.breathing.companion";

std::string account_for(const std::string& client_id);

// The stored bytes, none when there is no item, or "keychain load: ...".
Result<std::optional<std::vector<std::uint8_t>>> load_secret(platform::Keychain* kc, const std::string& client_id);
// Creates the item or replaces its data; errors are "keychain store: ...".
Status store_secret(platform::Keychain* kc, const std::string& client_id, const std::vector<std::uint8_t>& secret);
// Deletes the item (a missing one counts as deleted); errors are "keychain delete: ...".
Status delete_secret(platform::Keychain* kc, const std::string& client_id);

}  // namespace velmoa::companion_sync::secret_store
