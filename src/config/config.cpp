/*
 * Keeps the user's preferences as one JSON file in the app data folder. parse accepts only a
 * top-level object with the expected value types and no repeated known key; anything else gives
 * the whole default record. serialize writes every field, using null for unset ones. Settings
 * reads and writes through that pair. modify and the daily claim run their read, change and write
 * inside the file's lock, and a day shared in memory keeps the once-per-day answer when the file
 * cannot be saved.
 */
#include "config/config.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "util/files.h"
#include "util/json.h"
#include "util/time.h"

namespace velmoa::config {
namespace {

std::optional<fs::path> data_home() {
  // XDG_DATA_HOME counts only when it is an absolute path. An empty or relative value falls back
  // to HOME, then to the current user's password entry, and no home at all gives none.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/') return fs::path(xdg);
  const char* home = std::getenv("HOME");
  std::string h = home && *home ? home : "";
  if (h.empty()) {
    if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
  }
  if (h.empty()) return std::nullopt;
  return fs::path(h) / ".local" / "share";
}

// Unset optionals become JSON null instead of being dropped, so every key always appears in the
// written file.
OrderedJson opt_text(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

}  // namespace

std::optional<fs::path> app_data_dir() {
  auto base = data_home();
  if (!base) return std::nullopt;
  fs::path dir = *base / kAppDirName;
  // Private to the user, as data folders are; an existing folder keeps its mode.
  if (!util::files::create_private_directories(dir)) return std::nullopt;
  return dir;
}

std::string serialize(const VelmoaConfig& c) {
  OrderedJson j = OrderedJson::object();
  j["last_pss4_date"] = opt_text(c.last_pss4_date);
  j["onboarded"] = c.onboarded;
  j["last_opened_date"] = opt_text(c.last_opened_date);
  j["companion_server_id"] = opt_text(c.companion_server_id);
  // Null means no answer has been given yet, which stays distinct from a stored false.
  j["analytics_consent"] = c.analytics_consent ? OrderedJson(*c.analytics_consent) : OrderedJson(nullptr);
  j["analytics_id"] = opt_text(c.analytics_id);
  return dump_pretty(j);
}

VelmoaConfig parse(std::string_view text) {
  const VelmoaConfig defaults;
  auto parsed = parse_json_checked(text);
  // Text that is not JSON, or is JSON but not an object (an array, a number), yields the full
  // defaults, not a partial record.
  if (!parsed || !parsed->value.is_object()) return defaults;
  static const char* keys[] = {"last_pss4_date",      "onboarded",         "last_opened_date",
                               "companion_server_id", "analytics_consent", "analytics_id"};
  // A known key given twice makes the record ambiguous, so the whole file is ignored. Repeated
  // unknown keys are not checked.
  for (const char* k : keys)
    if (parsed->duplicate_top_keys.count(k)) return defaults;

  VelmoaConfig c;
  const OrderedJson& o = parsed->value;
  auto text_key = [&](const char* key, std::optional<std::string>& out) {
    auto it = o.find(key);
    // A missing key and null both leave the field unset. A wrong type such as a number fails the
    // whole parse.
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text_key("last_pss4_date", c.last_pss4_date) || !text_key("last_opened_date", c.last_opened_date) ||
      !text_key("companion_server_id", c.companion_server_id) || !text_key("analytics_id", c.analytics_id))
    return defaults;
  // onboarded has no null form: a missing key keeps false, but null or any non-boolean discards
  // the record.
  if (auto it = o.find("onboarded"); it != o.end()) {
    if (!it->is_boolean()) return defaults;
    c.onboarded = it->get<bool>();
  }
  if (auto it = o.find("analytics_consent"); it != o.end() && !it->is_null()) {
    if (!it->is_boolean()) return defaults;
    c.analytics_consent = it->get<bool>();
  }
  return c;
}

// Held through a shared_ptr so every copy of a Settings sees the same mutex and claimed day.
struct Settings::Claimed {
  std::mutex mu;
  std::string day;  // the day this run last claimed
};

Settings::Settings(std::optional<fs::path> dir) : dir_(std::move(dir)), claimed_(std::make_shared<Claimed>()) {}

VelmoaConfig Settings::load() const {
  if (!dir_) return {};
  auto text = util::files::read_all(*dir_ / kConfigFile);
  if (!text) return {};
  return parse(*text);
}

Status Settings::save(const VelmoaConfig& c) const {
  if (!dir_) return err("Could not resolve config directory");
  return util::files::write_atomic(*dir_ / kConfigFile, serialize(c));
}

Status Settings::modify(const std::function<void(VelmoaConfig&)>& fn) const {
  if (!dir_) return err("Could not resolve config directory");
  // The lock spans load, fn and save, so no other locked change can land between this read and
  // this write. A save error is returned, and fn's change is then not on disk.
  return util::files::locked(*dir_ / kConfigFile, [&]() -> Status {
    VelmoaConfig c = load();
    fn(c);
    return save(c);
  });
}

bool Settings::claim_first_open_today(const std::string& today) const {
  auto claim_in_run = [&] {
    std::lock_guard lock(claimed_->mu);
    // Answers false when this run already claimed the day, even if the file never recorded it.
    if (claimed_->day == today) return false;
    claimed_->day = today;
    return true;
  };
  if (!dir_) return claim_in_run();
  return util::files::locked(*dir_ / kConfigFile, [&] {
    VelmoaConfig c = load();
    // A day already in the file means it was claimed earlier, so this answers false without
    // touching the in-run day.
    if (c.last_opened_date && *c.last_opened_date == today) return false;
    c.last_opened_date = today;
    (void)save(c);  // a save error is dropped; the run remembers the day
    // Even after the file is updated, this answers false if this run had already claimed the day,
    // for instance after an earlier failed save.
    return claim_in_run();
  });
}

bool Settings::claim_first_open_today() const { return claim_first_open_today(util::time::local_date_today()); }

bool Settings::consume_show_panel_marker() const {
  if (!dir_) return false;
  fs::path marker = *dir_ / kShowPanelMarker;
  std::error_code ec;
  // status() with an error code does not throw, and any error counts as no marker. A failed
  // removal is ignored, and the call still answers true.
  if (!fs::exists(fs::status(marker, ec))) return false;
  fs::remove(marker, ec);
  return true;
}

}  // namespace velmoa::config
