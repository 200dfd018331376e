#pragma once
// The reminder: once a minute within 09:00:00-17:59:59 local time, and when
// no snooze is active, a nudge fires when the period since the panel was last
// closed from the page reaches the current interval. One nudge per period.
#include <cstdint>
#include <memory>
#include <string>

#include "host/app.h"
#include "platform/clock.h"
#include "reminder/reminder_state.h"
#include "situational/situational_state.h"

namespace velmoa::reminder {

inline constexpr const char* kNudgeTexts[5] = {
    "A lot on the screen. A breath might help.",
    "Lots of switching today. Come back to one place.",
    "Body's been working hard. Give it a minute?",
    "We had a deal. Sixty seconds?",
    "You'll think clearer after a reset.",
};
inline constexpr const char* kNudgeTitle = "Velmoa";
inline constexpr const char* kBreatheNow = "Breathe now";
inline constexpr const char* kSnooze30 = "Snooze 30 min";

// The working-hours window of the reminder: hours 9 to 17, every day.
inline bool in_window(int hour) { return hour >= 9 && hour <= 17; }

// The nudge text's index: the wall clock's nanoseconds within its second,
// modulo 5 (0 before 1970).
std::size_t nudge_index(platform::SysTime wall);

// Now plus the minutes, or the clock's last instant when that cannot be
// represented.
Instant deadline_after(Instant now, std::uint64_t minutes);

// What one check did.
enum class Outcome { OutsideWindow, Snoozed, NotDue, AlreadyFired, Fired };

// The reminder thread's work without its sleep; holds the fired flag.
class Reminder {
 public:
  Reminder(host::App app, std::shared_ptr<LastSessionTime> last,
           std::shared_ptr<situational::SituationalStateHandle> state, std::shared_ptr<SnoozedUntil> snoozed,
           std::shared_ptr<platform::Clock> clock);

  // One check (everything after the minute's sleep).
  Outcome check();
  bool fired() const { return fired_; }

 private:
  host::App app_;
  std::shared_ptr<LastSessionTime> last_;
  std::shared_ptr<situational::SituationalStateHandle> state_;
  std::shared_ptr<SnoozedUntil> snoozed_;
  std::shared_ptr<platform::Clock> clock_;
  bool fired_ = false;
};

// The reminder thread's body: sleep 60 s, check, forever.
[[noreturn]] void run(host::App app, std::shared_ptr<LastSessionTime> last,
                      std::shared_ptr<situational::SituationalStateHandle> state,
                      std::shared_ptr<SnoozedUntil> snoozed);

// Starts the reminder thread (unnamed, detached) with the application's
// LastSessionTime, SituationalStateHandle and SnoozedUntil.
void start_thread(const host::App& app);

// The nudge notification thread's body: shows the nudge and waits for the
// answer; "Breathe now" or a click asks for the panel, "Snooze 30 min"
// snoozes; the tray look then returns to normal.
void fire_notification(host::App app, std::string text);

// Posts a main-thread task that emits "request_panel_show" (null payload).
void request_panel_show(const host::App& app);

// SnoozedUntil = now + 30 min, then "snooze_started" {duration_minutes 30,
// source "notification"}.
void apply_snooze_30min(const host::App& app);

// SnoozedUntil = now + minutes, "snooze_started" {duration_minutes}, tray
// look normal. Always succeeds.
void snooze_for_minutes(const host::App& app, std::uint64_t minutes, SnoozedUntil& snoozed);

// SnoozedUntil = none.
void cancel_snooze(SnoozedUntil& snoozed);

}  // namespace velmoa::reminder
