#pragma once
// The local event log "events.jsonl" and the PSS-4 check-in.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "platform/clock.h"
#include "telemetry/telemetry.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoa::analytics {

inline constexpr const char* kEventsFile = "events.jsonl";

// The record's line: {"meta":..,"ts":..,"type":..} compact, then a line feed;
// ts in UTC with "+00:00" and 0, 3, 6 or 9 fraction digits.
std::string event_line(const std::string& event_type, const Json& meta, platform::SysTime at);

struct Pss4Entry;

// The event log in the settings' data folder, stamped with the clock it is
// handed, and the analytics gate that hears of each event.
class EventLog {
 public:
  // No gate: nothing is offered.
  EventLog(config::Settings settings, std::shared_ptr<platform::Clock> clock,
           std::shared_ptr<const telemetry::Gate> gate);

  // Appends one record and, after a successful write, offers the event to
  // the gate. "Could not resolve events path" without a data folder.
  Status append_event(const std::string& event_type, const Json& meta) const;

  // The page's log_event: an absent or null meta is logged as {}.
  Status log_event(const std::string& event_type, const std::optional<Json>& meta) const;

  // Scores the check-in, logs "pss4" and remembers today's date.
  Result<std::uint8_t> submit_pss4(const std::vector<std::uint8_t>& answers) const;

  // "pss4_dismissed", then (when logged) today's date remembered.
  Status dismiss_pss4() const;

  // Stores today's local date as last_pss4_date.
  Status mark_pss4_done() const;
  // True on a Sunday unless a check-in was submitted or dismissed that day.
  bool should_show_pss4() const;

  // The check-ins in file order, oldest first. Never fails.
  std::vector<Pss4Entry> pss4_history() const;

  const config::Settings& settings() const { return settings_; }
  platform::Clock& clock() const { return *clock_; }

 private:
  config::Settings settings_;
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<const telemetry::Gate> gate_;
};

// a1 + (4 - a2) + (4 - a3) + a4 with each answer capped at 4. Needs 4 answers.
std::uint8_t pss4_total(const std::vector<std::uint8_t>& answers);

// Today's local date, "%Y-%m-%d".
std::string today_iso(platform::Clock& clock);

struct Pss4Entry {
  std::string date;  // local calendar day
  std::uint8_t score = 0;
  bool operator==(const Pss4Entry&) const = default;
};

// The check-ins of the event log in the data folder, in file order, oldest
// first. Never fails.
std::vector<Pss4Entry> pss4_history(const std::optional<std::filesystem::path>& dir, const platform::Clock& clock);
std::vector<Pss4Entry> pss4_history_of(const std::filesystem::path& file, const platform::Clock& clock);
// One trimmed line's entry, or none when the line is not a usable check-in.
std::optional<Pss4Entry> pss4_entry_of(std::string_view line, const platform::Clock& clock);
// The page's form of the history: [{"date", "score"}, ...].
Json to_json(const std::vector<Pss4Entry>& entries);

// An RFC 3339 time with any offset ("T" or "t", "Z", "z" or +hh:mm / -hh:mm);
// none for a time the wall clock cannot hold (before 1678 or after 2261).
std::optional<platform::SysTime> parse_rfc3339(std::string_view text);

}  // namespace velmoa::analytics
