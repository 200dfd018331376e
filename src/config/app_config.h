#pragma once
// The compiled-in application configuration: identity, package information,
// window "main" and the updater settings.
#include <string_view>

#include "build_settings.h"
#include "host/context.h"

namespace velmoa::config::app_config {

inline constexpr std::string_view kProductName = "Velmoa";
inline constexpr std::string_view kVersion = build::kVersion;  // the project version of the build
inline constexpr std::string_view kIdentifier = "com.velmoa.breathing";
inline constexpr std::string_view kMainWindow = "main";

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; false when it is not a version.
bool parse_semver(std::string_view text, host::SemVer& out);

// Builds the context the host runs on, without its assets (the start hands
// it the embedded table).
host::AppContext build_context();

// The updater's endpoint and public key as configured.
std::string_view update_endpoint();
std::string_view update_pubkey();

}  // namespace velmoa::config::app_config
