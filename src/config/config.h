#pragma once
// The preferences record "velmoa_config.json" and the app data directory.
#include <filesystem>
#include <functional>
#include <memory>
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
// created (mode 0700, like its missing parents); none when it cannot be
// determined or created. The program resolves it once at start and hands it
// to the features that keep files.
std::optional<fs::path> app_data_dir();

// The settings file in the data folder it is handed. Copies share the
// folder and the day claimed in this run.
class Settings {
 public:
  // No folder: every read gives the defaults, every write fails with "Could
  // not resolve config directory".
  explicit Settings(std::optional<fs::path> dir);
  // The settings in app_data_dir() as it is now.
  static Settings resolve() { return Settings(app_data_dir()); }

  const std::optional<fs::path>& dir() const { return dir_; }

  // Never fails: a missing, unreadable or damaged file reads as the defaults.
  VelmoaConfig load() const;
  // Rewrites the whole file.
  Status save(const VelmoaConfig& config) const;

  // Loads, lets fn change the record, saves, all under the file's lock, so
  // that concurrent changes from different threads are never lost. Answers
  // the save's result.
  Status modify(const std::function<void(VelmoaConfig&)>& fn) const;

  // True on the first call of each local calendar day (today is
  // "%Y-%m-%d"). When the day cannot be saved (a read-only or full folder, no
  // folder at all), the claim still answers true only once per day.
  bool claim_first_open_today(const std::string& today) const;
  bool claim_first_open_today() const;

  // True once when the relocation marker is present; removes it.
  bool consume_show_panel_marker() const;

 private:
  struct Claimed;
  std::optional<fs::path> dir_;
  std::shared_ptr<Claimed> claimed_;
};

// The file's text for a record, byte for byte as save writes it.
std::string serialize(const VelmoaConfig& config);
// The record a file's text gives (the defaults for anything damaged).
VelmoaConfig parse(std::string_view text);

}  // namespace velmoa::config
