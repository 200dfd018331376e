/*
 * Keeps byte secrets in the Secret Service through libsecret's blocking calls, each item keyed by
 * a service and an account attribute. Adding and updating first look the item up, then store it.
 * Adding refuses an item that already exists, and updating refuses one that is missing. Copying
 * reads the secret into the caller's vector, and removing clears the matching items. Errors from
 * libsecret become Failed, with the GError's message as the reason.
 */
#include "platform/linux/secret_service_keychain.h"

#include <libsecret/secret.h>

namespace velmoa::platform::linux_impl {
namespace {

const SecretSchema* schema() {
  // The schema is built once. Its attribute list ends with a null-named entry, and libsecret stops
  // reading there.
  static const SecretSchema s = {"com.velmoa.breathing.GenericPassword",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of `e` and frees it. A null error, or one with no message, gets the generic text
// instead.
KeychainStatus failed(GError* e) {
  KeychainStatus st{KeychainCode::Failed, e && e->message ? e->message : "unknown Secret Service failure"};
  if (e) g_error_free(e);
  return st;
}

// 1: found, 0: not found, -1: failed (st holds why).
int lookup(const std::string& service, const std::string& account, std::vector<std::uint8_t>* out,
           KeychainStatus& st) {
  GError* e = nullptr;
  SecretValue* v = secret_password_lookup_binary_sync(schema(), nullptr, &e, "service", service.c_str(), "account",
                                                      account.c_str(), nullptr);
  // The error is checked first. A null value with no error means no item matches.
  if (e) {
    st = failed(e);
    return -1;
  }
  if (!v) return 0;
  // With a null `out`, this only checks whether the item exists. The bytes are copied out before
  // the value is released.
  if (out) {
    gsize len = 0;
    const gchar* bytes = secret_value_get(v, &len);
    out->assign(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + len);
  }
  secret_value_unref(v);
  return 1;
}

KeychainStatus store(const std::string& service, const std::string& account, const std::vector<std::uint8_t>& data) {
  SecretValue* v = secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
                                    "application/octet-stream");
  GError* e = nullptr;
  // The item goes into the default collection, labelled with the service string.
  gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, service.c_str(), v, nullptr,
                                                  &e, "service", service.c_str(), "account", account.c_str(), nullptr);
  secret_value_unref(v);
  // The store can fail without setting an error, in which case `failed` uses its generic text.
  if (!ok || e) return failed(e);
  return {};
}

}  // namespace

KeychainStatus SecretServiceKeychain::add(const std::string& service, const std::string& account,
                                          const std::vector<std::uint8_t>& data) {
  KeychainStatus st;
  // `st` is filled only when the lookup fails, which is the negative case.
  int found = lookup(service, account, nullptr, st);
  if (found < 0) return st;
  if (found > 0) return {KeychainCode::Duplicate, "the item already exists"};
  return store(service, account, data);
}

KeychainStatus SecretServiceKeychain::update(const std::string& service, const std::string& account,
                                             const std::vector<std::uint8_t>& data) {
  KeychainStatus st;
  int found = lookup(service, account, nullptr, st);
  if (found < 0) return st;
  if (found == 0) return {KeychainCode::NotFound, "the item could not be found"};
  // Storing with the same attributes replaces the item's secret.
  return store(service, account, data);
}

KeychainStatus SecretServiceKeychain::copy(const std::string& service, const std::string& account,
                                           std::vector<std::uint8_t>& data) {
  KeychainStatus st;
  int found = lookup(service, account, &data, st);
  if (found < 0) return st;
  if (found == 0) return {KeychainCode::NotFound, "the item could not be found"};
  return {};
}

// Clearing returns false when no item matched, and that is reported as NotFound rather than as a
// failure.
KeychainStatus SecretServiceKeychain::remove(const std::string& service, const std::string& account) {
  GError* e = nullptr;
  gboolean removed = secret_password_clear_sync(schema(), nullptr, &e, "service", service.c_str(), "account",
                                                account.c_str(), nullptr);
  if (e) return failed(e);
  if (!removed) return {KeychainCode::NotFound, "the item could not be found"};
  return {};
}

}  // namespace velmoa::platform::linux_impl
