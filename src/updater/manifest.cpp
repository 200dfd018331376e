/*
 * Parses and validates the release manifest JSON into a Manifest, and names the platform key this
 * build looks up in it. Every rejection goes through invalid, so callers see one message form.
 * Keys that are not read here are never inspected.
 */
#include "updater/manifest.h"

#include "config/app_config.h"
#include "util/json.h"

namespace velmoa::updater {
namespace {

Error invalid(const std::string& why) { return err("invalid manifest: " + why); }

}  // namespace

// Chosen at compile time from the target architecture macros. An architecture not listed gets
// "linux-unknown", which a manifest would have to name explicitly.
std::string_view platform_name() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

Result<Manifest> parse_manifest(std::string_view text) {
  auto parsed = parse_json_strict(text);
  // parse_json_strict fails both on malformed text and on repeated keys, so both share this
  // message.
  if (!parsed) return invalid("not a JSON document (or a key is repeated)");
  const OrderedJson& doc = *parsed;
  if (!doc.is_object()) return invalid("not a JSON object");

  Manifest m;
  auto v = doc.find("version");
  if (v == doc.end() || !v->is_string()) return invalid("\"version\" is missing or not a text");
  m.version_text = v->get<std::string>();
  if (!config::app_config::parse_semver(m.version_text, m.version))
    return invalid("\"version\" is not a semantic version: " + m.version_text);

  // A null "notes" is treated like an absent one and leaves notes empty.
  if (auto n = doc.find("notes"); n != doc.end() && !n->is_null()) {
    if (!n->is_string()) return invalid("\"notes\" is not a text");
    m.notes = n->get<std::string>();
  }

  auto p = doc.find("platforms");
  if (p == doc.end() || !p->is_object()) return invalid("\"platforms\" is missing or not an object");
  for (auto it = p->begin(); it != p->end(); ++it) {
    const OrderedJson& entry = it.value();
    if (!entry.is_object()) return invalid("platform \"" + it.key() + "\" is not an object");
    PlatformPackage pkg;
    auto url = entry.find("url");
    if (url == entry.end() || !url->is_string()) return invalid("platform \"" + it.key() + "\" has no \"url\"");
    pkg.url = url->get<std::string>();
    // An absent or null signature leaves the string empty; download_and_install refuses such a
    // package later instead of the manifest being rejected here.
    if (auto sig = entry.find("signature"); sig != entry.end() && !sig->is_null()) {
      if (!sig->is_string()) return invalid("platform \"" + it.key() + "\" has a \"signature\" that is not a text");
      pkg.signature = sig->get<std::string>();
    }
    // Object keys are unique after strict parsing, so emplace never meets an existing entry.
    m.platforms.emplace(it.key(), std::move(pkg));
  }
  return m;
}

}  // namespace velmoa::updater
