#include "reminder/reminder.h"

#include <limits>

#include "platform/notifications.h"
#include "situational/score.h"
#include "tray_look/tray_look.h"
#include "util/threads.h"

namespace velmoa::reminder {

using namespace std::chrono_literals;
using tray_look::TrayState;

std::size_t nudge_index(platform::SysTime wall) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
  if (ns < 0) return 0;
  return static_cast<std::size_t>((ns % 1'000'000'000) % 5);
}

Instant deadline_after(Instant now, std::uint64_t minutes) {
  auto room = Instant::max() - now;
  auto whole_minutes = static_cast<std::uint64_t>(room / std::chrono::minutes(1));
  if (minutes > whole_minutes) return Instant::max();
  return now + std::chrono::minutes(static_cast<std::chrono::minutes::rep>(minutes));
}

Reminder::Reminder(std::shared_ptr<LastSessionTime> last, std::shared_ptr<situational::SituationalStateHandle> state,
                   std::shared_ptr<SnoozedUntil> snoozed, Wiring wiring)
    : last_(std::move(last)),
      state_(std::move(state)),
      snoozed_(std::move(snoozed)),
      wiring_(std::move(wiring)) {}

Outcome Reminder::check() {
  if (!in_window(wiring_.clock->local().hour)) return Outcome::OutsideWindow;

  Instant now = wiring_.clock->monotonic();
  bool snoozed = snoozed_->with([&](std::optional<Instant>& until) {
    if (until && *until > now) return true;
    until.reset();
    return false;
  });
  if (snoozed) return Outcome::Snoozed;

  struct Figures {
    std::uint64_t interval;
    std::uint8_t score;
    std::string label;
  };
  Figures f = state_->with([](const situational::SituationalState& s) {
    return Figures{s.interval_min, s.score, situational::level_name(s.level)};
  });

  std::uint64_t elapsed = last_->with(
      [&](const Instant& since) { return situational::score::whole_seconds_since(since, wiring_.clock->monotonic()); });
  std::uint64_t period = f.interval > std::numeric_limits<std::uint64_t>::max() / 60
                             ? std::numeric_limits<std::uint64_t>::max()
                             : f.interval * 60;
  bool due = elapsed >= period;

  if (!due) {
    fired_ = false;
    return Outcome::NotDue;
  }
  if (fired_) return Outcome::AlreadyFired;

  std::string text = kNudgeTexts[nudge_index(wiring_.clock->utc())];
  if (wiring_.set_tray_state) wiring_.set_tray_state(TrayState::Attention);
  // The nudge waits for its answer on a thread of its own.
  spawn_detached([wiring = wiring_, snoozed = snoozed_, text] { fire_notification(wiring, *snoozed, text); });
  Json meta = {{"interval_min", f.interval}, {"score", f.score}, {"label", f.label}, {"snoozed", false}};
  if (wiring_.events) (void)wiring_.events->append_event("reminder_fired", meta);
  fired_ = true;
  return Outcome::Fired;
}

asio::awaitable<void> run(std::shared_ptr<Reminder> reminder) {
  for (;;) {
    co_await host::wait_for(reminder->clock(), 60s);
    reminder->check();
  }
}

void start(host::Runtime& runtime, std::shared_ptr<Reminder> reminder) {
  runtime.spawn([reminder] { return run(reminder); });
}

void fire_notification(const Wiring& wiring, SnoozedUntil& snoozed, std::string text) {
  platform::NotificationAnswer answer = wiring.notifier->show(
      platform::Notification{kNudgeTitle, std::move(text), std::string(kBreatheNow), std::string(kSnooze30)});
  switch (answer) {
    case platform::NotificationAnswer::Action:
    case platform::NotificationAnswer::Click:
      if (wiring.show_panel) wiring.show_panel();
      break;
    case platform::NotificationAnswer::Later:
      apply_snooze_30min(wiring, snoozed);
      break;
    case platform::NotificationAnswer::None:
      break;
  }
  if (wiring.set_tray_state) wiring.set_tray_state(TrayState::Normal);
}

void apply_snooze_30min(const Wiring& wiring, SnoozedUntil& snoozed) {
  snoozed.set(deadline_after(wiring.clock->monotonic(), 30));
  if (wiring.events)
    (void)wiring.events->append_event("snooze_started", Json{{"duration_minutes", 30}, {"source", "notification"}});
}

void snooze_for_minutes(const tray_look::TraySetter& set_tray_state, platform::Clock& clock,
                        const analytics::EventLog* events, std::uint64_t minutes, SnoozedUntil& snoozed) {
  snoozed.set(deadline_after(clock.monotonic(), minutes));
  if (events) (void)events->append_event("snooze_started", Json{{"duration_minutes", minutes}});
  if (set_tray_state) set_tray_state(TrayState::Normal);
}

void cancel_snooze(SnoozedUntil& snoozed) { snoozed.set(std::nullopt); }

}  // namespace velmoa::reminder
