#pragma once
// The reminder: once a minute within 09:00:00-17:59:59 local time, and when
// no snooze is active, a nudge fires when the period since the panel was last
// closed from the page reaches the current interval. One nudge per period.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "analytics/events.h"
#include "host/runtime.h"
#include "platform/clock.h"
#include "platform/notifications.h"
#include "platform/null/notifier.h"
#include "reminder/reminder_state.h"
#include "situational/situational_state.h"
#include "tray_look/tray_look.h"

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

enum class Outcome { OutsideWindow, Snoozed, NotDue, AlreadyFired, Fired };

// What the reminder uses, handed to it when it is built.
struct Wiring {
  std::shared_ptr<platform::Clock> clock;
  std::shared_ptr<platform::Notifier> notifier = std::make_shared<platform::null::NullNotifier>();
  std::function<void()> show_panel;              // "Breathe now": shows a hidden panel; any thread
  std::shared_ptr<const analytics::EventLog> events;  // none: the reminder's events are not logged
  tray_look::TraySetter set_tray_state;               // the tray's look; none: the look stays
};

// The reminder's work without its wait; holds the fired flag.
class Reminder {
 public:
  Reminder(std::shared_ptr<LastSessionTime> last,
           std::shared_ptr<situational::SituationalStateHandle> state, std::shared_ptr<SnoozedUntil> snoozed,
           Wiring wiring);

  // One check (everything after the minute's wait).
  Outcome check();
  bool fired() const { return fired_; }
  platform::Clock& clock() const { return *wiring_.clock; }

 private:
  std::shared_ptr<LastSessionTime> last_;
  std::shared_ptr<situational::SituationalStateHandle> state_;
  std::shared_ptr<SnoozedUntil> snoozed_;
  Wiring wiring_;
  bool fired_ = false;
};

// The reminder's task: waits 60 s on the clock, checks, forever.
asio::awaitable<void> run(std::shared_ptr<Reminder> reminder);

void start(host::Runtime& runtime, std::shared_ptr<Reminder> reminder);

// The nudge notification's body, on a thread of its own (it waits for the
// user): shows the nudge; "Breathe now" or a click shows the panel, "Snooze
// 30 min" snoozes; the tray look then returns to normal.
void fire_notification(const Wiring& wiring, SnoozedUntil& snoozed, std::string text);

// SnoozedUntil = now + 30 min on the wiring's clock, then "snooze_started"
// {duration_minutes 30, source "notification"} in its event log.
void apply_snooze_30min(const Wiring& wiring, SnoozedUntil& snoozed);

// SnoozedUntil = now + minutes on the clock, "snooze_started"
// {duration_minutes} in the event log (none: not logged), tray look normal
// through the setter (none: the look stays). Always succeeds.
void snooze_for_minutes(const tray_look::TraySetter& set_tray_state, platform::Clock& clock, const analytics::EventLog* events,
                        std::uint64_t minutes, SnoozedUntil& snoozed);

void cancel_snooze(SnoozedUntil& snoozed);

}  // namespace velmoa::reminder
