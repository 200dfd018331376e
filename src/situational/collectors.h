#pragma once
// The five collectors of the working pattern. Each loop is a task on the
// runtime: it waits its period on the clock's timer, reads its signal, runs
// its pure step over its private memory, and stores the result in the shared
// state under the lock.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "host/runtime.h"
#include "platform/clock.h"
#include "platform/frontmost_app.h"
#include "platform/input_activity.h"
#include "platform/microphone.h"
#include "situational/situational_state.h"

namespace velmoa::situational::collectors {

// Where the loops read their signals and time.
struct Sources {
  std::shared_ptr<platform::InputActivity> input;
  std::shared_ptr<platform::Microphone> microphone;
  std::shared_ptr<platform::FrontmostApp> frontmost;
  std::shared_ptr<platform::Clock> clock;
};

// --- Activity (period 30 s) ---------------------------------------------
struct ActivityMemory {
  Instant run_start{};
  bool was_idle = false;
};
struct ActivityReading {
  Instant continuous_start{};
  std::uint64_t minutes = 0;
};
// 299 whole idle seconds or fewer count as active; 300 or more as idle. An
// unknown idle time (no desktop to ask) counts as idle: it adds no screen
// time, and a run begins at the first poll that knows of activity.
ActivityReading activity_step(ActivityMemory& m, Instant now, std::optional<double> idle_seconds);

// --- Meetings (period 15 s) ---------------------------------------------
struct MeetingMemory {
  bool in_meeting = false;
  std::uint32_t positive_run = 0;
  std::uint32_t negative_run = 0;
  std::optional<Instant> start;
  std::optional<Instant> last_end;
};
struct MeetingChange {
  enum class Kind { None, Started, Ended };
  Kind kind = Kind::None;
  bool back_to_back = false;  // Started
  std::uint64_t minutes = 0;  // Ended
};
// Two polls in a row start or end a meeting.
MeetingChange meeting_step(MeetingMemory& m, Instant now, bool microphone_in_use);
void apply(SituationalState& s, const MeetingChange& change);

// --- Frontmost application (period 30 s) -----------------------------------
struct AppMemory {
  std::deque<Instant> switches;  // oldest first
  std::optional<std::string> last_app;
  Instant frontmost_since{};
};
struct AppReading {
  std::optional<std::string> current_app;
  std::uint32_t switches = 0;
  std::uint64_t minutes = 0;
};
AppReading app_step(AppMemory& m, Instant now, std::optional<std::string> identifier);
// The frontmost application's identifier as text (invalid UTF-8 replaced).
std::optional<std::string> frontmost_app_id(platform::FrontmostApp& source);

// --- Typing (period 60 s) -------------------------------------------------
struct InputMemory {
  std::optional<std::uint32_t> base;
};
// 0 at the first tick (the base is taken); then the wrapping difference. An
// unknown counter gives 0 and drops the base, so the next known reading is a
// first tick again.
std::uint32_t input_step(InputMemory& m, std::optional<std::uint32_t> counter);

// --- Score (period 60 s) --------------------------------------------------
// Before 09:00, from 18:00 on, and all of Saturday and Sunday.
bool is_after_hours(const platform::LocalTime& t);
// On the locked state: the daily reset at a new local date, the after-hours
// flag, then the recompute.
void score_tick(SituationalState& s, const platform::LocalTime& local, Instant now, Instant interval_now);

// --- Loops ------------------------------------------------------------------
// Each waits its period first, so its first sample comes one period after it
// starts; none ends.
asio::awaitable<void> idle_loop(std::shared_ptr<SituationalStateHandle> handle, Sources src);
asio::awaitable<void> meeting_loop(std::shared_ptr<SituationalStateHandle> handle, Sources src);
asio::awaitable<void> app_loop(std::shared_ptr<SituationalStateHandle> handle, Sources src);
asio::awaitable<void> input_loop(std::shared_ptr<SituationalStateHandle> handle, Sources src);
asio::awaitable<void> score_loop(std::shared_ptr<SituationalStateHandle> handle, Sources src);

// Runs the first recompute under the lock, then starts the five loops as
// tasks on the runtime in the order idle, meeting, app, input, score. A loop
// that fails (a broken invariant) ends alone.
void start_all(host::Runtime& runtime, std::shared_ptr<SituationalStateHandle> handle, Sources src);

}  // namespace velmoa::situational::collectors
