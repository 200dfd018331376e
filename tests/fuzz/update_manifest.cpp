// The release manifest as the update server sends it. An accepted manifest
// says what a plain parse of the same text says; its version reads back as
// written and sorts consistently among fixed versions; a package signature it
// carries is checked without harm, and one that holds for the package holds
// for nothing else.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/version.h"
#include "util/json.h"

using namespace velmoa;

namespace {

// A key made for this target; the seed corpus holds signatures it made of
// the bytes "package".
constexpr std::string_view kPublicKey =
    "untrusted comment: minisign public key F169644BCEC6A637\n"
    "RWQ3psbOS2Rp8QA8StKfZ8E/4zz6oMSK+r5YySpNaRmNVWzCQZruP8z8\n";
constexpr std::string_view kSignedData = "package";

// Ascending in precedence.
constexpr std::string_view kLadder[] = {
    "0.0.0",        "0.4.0-1",     "0.4.0-alpha", "0.4.0-alpha.1", "0.4.0-alpha.beta",
    "0.4.0-beta.2", "0.4.0-beta.11", "0.4.0-rc.1", "0.4.0",       "0.4.1",
    "0.10.0",       "1.0.0",       "18446744073709551615.0.0",
};

int sign(int v) { return (v > 0) - (v < 0); }

host::SemVer semver(std::string_view text) {
  host::SemVer v;
  if (!config::app_config::parse_semver(text, v)) std::abort();
  return v;
}

void check_version(const std::string& text, const host::SemVer& v) {
  if (v.text() != text) std::abort();
  if (updater::compare_versions(v, v) != 0) std::abort();
  int previous = 1;
  for (std::string_view rung : kLadder) {
    host::SemVer r = semver(rung);
    int c = sign(updater::compare_versions(v, r));
    if (c != -sign(updater::compare_versions(r, v))) std::abort();
    // Once below a rung, below every higher one.
    if (c > previous) std::abort();
    previous = c;
  }
}

void check_signature(const std::string& signature) {
  static const auto key = updater::minisign::parse_public_key(kPublicKey);
  if (!key) std::abort();
  auto verified = updater::minisign::verify(*key, signature, kSignedData);
  if (!verified) {
    if (verified.error().empty()) std::abort();
    return;
  }
  if (updater::minisign::verify(*key, signature, "packagf")) std::abort();
  if (signature.find("trusted comment: " + *verified) == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The strict reader and the plain one agree on what is JSON, and without a
  // repeated key on the value.
  auto checked = parse_json_checked(text);
  auto plain = parse_json(text);
  if (checked.ok() != plain.ok()) std::abort();
  if (checked && !checked->any_duplicate && Json(checked->value) != *plain) std::abort();

  auto m = updater::parse_manifest(text);
  if (!m) {
    if (m.error().rfind("invalid manifest: ", 0) != 0) std::abort();
    return 0;
  }
  if (!checked || checked->any_duplicate) std::abort();
  const Json& doc = *plain;
  if (doc.at("version") != m->version_text) std::abort();
  if (m->notes.has_value() != (doc.contains("notes") && !doc["notes"].is_null())) std::abort();
  if (doc.at("platforms").size() != m->platforms.size()) std::abort();
  for (const auto& [name, pkg] : m->platforms) {
    const Json& entry = doc.at("platforms").at(name);
    if (entry.at("url") != pkg.url) std::abort();
    if (!pkg.signature.empty()) check_signature(pkg.signature);
  }
  check_version(m->version_text, m->version);
  return 0;
}
