#pragma once
// The release manifest served at the update endpoint:
//
//   {
//     "version": "0.5.0",
//     "notes": "What changed (optional, may be null)",
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://.../velmoa-0.5.0-linux-x86_64.tar.gz",
//         "signature": "<the package's .minisig file, as text>"
//       }
//     }
//   }
//
// Keys not named here are ignored; a key given twice makes the manifest
// invalid.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/context.h"
#include "util/result.h"

namespace velmoa::updater {

struct PlatformPackage {
  std::string url;
  std::string signature;  // empty when the manifest carries none
};

struct Manifest {
  std::string version_text;
  host::SemVer version;
  std::optional<std::string> notes;
  std::map<std::string, PlatformPackage> platforms;
};

// Errors begin with "invalid manifest: ".
Result<Manifest> parse_manifest(std::string_view text);

// This build's platform name in the manifest, e.g. "linux-x86_64".
std::string_view platform_name();

}  // namespace velmoa::updater
