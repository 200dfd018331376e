#pragma once
// The preferences record "velmoa_config.json" and the app data directory.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/result.h"

namespace velmoa::config {

namespace fs = std::filesystem;

inline constexpr const char* kAppDirName = "com.velmoa.breathing";
inline constexpr const char* kConfigFile = "velmoa_config.json";
inline constexpr const char* kShowPanelMarker = ".show_panel_on_next_launch";

struct VelmoaConfig {
  std::optional<std::string> last_pss4_date;
  bool onboarded = false;
  std::optional<std::string> last_opened_date;
  std::optional<std::string> companion_server_id;
  std::optional<bool> analytics_consent;
  std::optional<std::string> analytics_id;

  bool operator==(const VelmoaConfig&) const = default;
};

// $XDG_DATA_HOME (or ~/.local/share) joined with "com.velmoa.breathing",
// created (mode 0700, like its missing parents) on every call; none when it cannot be
// determined or created.
std::optional<fs::path> app_data_dir();

// Never fails: a missing, unreadable or damaged file reads as the defaults.
VelmoaConfig load();
// Rewrites the whole file.
Status save(const VelmoaConfig& config);

// Loads, lets fn change the record, saves, all under the file's lock, so that
// concurrent changes from different threads are never lost. Answers the save's
// result ("Could not resolve config directory" when there is no directory).
Status modify(const std::function<void(VelmoaConfig&)>& fn);

// The file's text for a record, byte for byte as save writes it.
std::string serialize(const VelmoaConfig& config);
// The record a file's text gives (the defaults for anything damaged).
VelmoaConfig parse(std::string_view text);

// True on the first call of each local calendar day (today is "%Y-%m-%d").
bool claim_first_open_today(const std::string& today);
bool claim_first_open_today();

// True once when the relocation marker is present; removes it.
bool consume_show_panel_marker();

}  // namespace velmoa::config
