// The page's commands: one row each, in one list. A row converts the
// arguments in its order, calls the feature's function and shapes its answer.
// Rows that read or write files run off the main thread and name what they
// touch: what they write (a log line, the settings) and what they read
// (settings read by the usage gate after an append count as read).
#include "analytics/events.h"
#include "commands/dispatcher.h"
#include "companion_sync/companion_sync.h"
#include "config/config.h"
#include "onboarding/onboarding.h"
#include "panel/panel.h"
#include "reminder/reminder.h"
#include "sessions/sessions.h"
#include "situational/situational_state.h"
#include "telemetry/telemetry.h"

namespace velmoa::commands {

// Every row's closure captures what it needs by value here, so the table does not refer back to
// the Features it was built from after this returns.
std::shared_ptr<CommandTable> build_command_table(const Features& f) {
  using companion_sync::service::CompanionSync;
  using host::Answer;

  auto t = std::make_shared<CommandTable>();

  auto events = f.events;
  auto sessions = f.sessions;
  const config::Settings settings = f.settings;

  // Reads the settings because the usage gate reads them after the append; eventType converts
  // before meta, so a bad eventType is the rejection even when meta is bad too.
  t->add_files("log_event", {.reads = kSettings, .writes = kEventsLog}, [events](Args& a) {
    std::string type = a.text("eventType");
    std::optional<Json> meta = a.optional_json("meta");
    return answer(events->log_event(type, meta));
  });
  t->add_main("hide_panel", [](Args& a) {
    panel::hide_panel(a.app());
    return Answer::success(nullptr);
  });
  // Writes the settings as well as the events log, so a later should_show_pss4, which reads them,
  // runs only after this submission.
  t->add_files("submit_pss4", {.writes = kEventsLog | kSettings}, [events](Args& a) {
    auto answers = a.small_int_list("answers");
    return answer(events->submit_pss4(answers), [](std::uint8_t total) { return Json(total); });
  });
  t->add_main("resize_panel", [](Args& a) {
    const host::App& app = a.app();
    double width = a.real("width");
    double height = a.real("height");
    panel::resize_panel(app, width, height);
    return Answer::success(nullptr);
  });
  t->add_files("dismiss_pss4", {.writes = kEventsLog | kSettings},
               [events](Args&) { return answer(events->dismiss_pss4()); });
  t->add_files("pss4_history", {.reads = kEventsLog},
               [events](Args&) { return Answer::success(analytics::to_json(events->pss4_history())); });
  t->add_files("is_onboarded", {.reads = kSettings},
               [settings](Args&) { return Answer::success(onboarding::is_onboarded(settings)); });
  // No file is touched; the snooze value is named so that this cancel keeps its order with an
  // earlier snooze_for_minutes, which also writes kSnooze.
  t->add_files("cancel_snooze", {.writes = kSnooze}, [](Args& a) {
    // Looked up at call time; an unregistered value rejects the call with text naming "state".
    reminder::cancel_snooze(*a.state<reminder::SnoozedUntil>("state"));
    return Answer::success(nullptr);
  });
  t->add_files("record_session", {.reads = kSettings, .writes = kSessionsLog}, [sessions](Args& a) {
    sessions::SessionRecord r;
    // Fields convert in this order, so the first bad or missing one in the list is the rejection
    // and later ones are not checked.
    r.session_id = a.text("sessionId");
    r.started_at = a.text("startedAt");
    r.technique_name = a.text("techniqueName");
    r.technique_kind = a.text("techniqueKind");
    r.intended_duration_sec = a.count("intendedDurationSec");
    r.actual_duration_sec = a.count("actualDurationSec");
    r.completed = a.flag("completed");
    return answer(sessions->record_session(r));
  });
  t->add_files("mark_onboarded", {.writes = kSettings},
               [settings](Args&) { return answer(onboarding::mark_onboarded(settings)); });
  t->add_files("should_show_pss4", {.reads = kSettings},
               [events](Args&) { return Answer::success(events->should_show_pss4()); });
  // A coroutine on the runtime, so awaiting the sync service blocks neither the main thread nor
  // the file workers.
  t->add_task("companion_status", [](Args a) -> asio::awaitable<Answer> {
    auto sync = a.state<CompanionSync>("sync");
    auto st = co_await companion_sync::companion_status(*sync);
    co_return Answer::success_ordered(companion_sync::service::to_json(st));
  });
  t->add_task("companion_unpair", [](Args a) -> asio::awaitable<Answer> {
    // Converted before the sync value is fetched, so a bad clientId is reported even when no sync
    // is registered.
    std::string client_id = a.text("clientId");
    auto sync = a.state<CompanionSync>("sync");
    // client_id is moved in; the coroutine takes it by value, so its frame holds its own string
    // across the awaits.
    Status st = co_await companion_sync::companion_unpair(*sync, std::move(client_id));
    co_return answer(st);
  });
  t->add_files("get_session_stats", {.reads = kSessionsLog},
               [sessions](Args&) { return Answer::success(sessions::to_json(sessions->get_session_stats())); });
  t->add_main("set_session_active", [](Args& a) {
    bool active = a.flag("active");
    auto state = a.state<panel::SessionActive>("state");
    panel::set_session_active(active, *state);
    return Answer::success(nullptr);
  });
  // The clock and the tray look setter are taken once when the table is built, not on each call.
  t->add_files("snooze_for_minutes", {.reads = kSettings, .writes = kSnooze | kEventsLog},
               [events, clock = f.clock, look = tray_look::setter(f.tray_look)](Args& a) {
    std::uint64_t minutes = a.count("minutes");
    auto snoozed = a.state<reminder::SnoozedUntil>("state");
    reminder::snooze_for_minutes(look, *clock, events.get(), minutes, *snoozed);
    return Answer::success(nullptr);
  });
  t->add_files("set_analytics_consent", {.writes = kSettings},
               [settings](Args& a) { return answer(telemetry::set_analytics_consent(settings, a.flag("granted"))); });
  // Reads the readings file through the history store directly, without the sync service or any
  // awaiting.
  t->add_files("companion_hrv_history", {.reads = kReadings}, [history = f.companion.history](Args&) {
    return Answer::success_ordered(companion_sync::readings_json(companion_sync::companion_hrv_history(*history)));
  });
  // Declared as a settings write, so a second claim runs only after the first has finished.
  t->add_files("claim_first_open_today", {.writes = kSettings},
               [settings](Args&) { return Answer::success(settings.claim_first_open_today()); });
  t->add_task("companion_start_pairing", [](Args a) -> asio::awaitable<Answer> {
    auto sync = a.state<CompanionSync>("sync");
    auto qr = co_await companion_sync::companion_start_pairing(*sync);
    // Stops at the first failing pairing step with its error text; only a full success is answered
    // as the QR object.
    if (!qr.ok()) co_return Answer::failure(qr.error());
    co_return Answer::success_ordered(companion_sync::to_json(qr.value()));
  });
  t->add_main("get_situational_snapshot", [](Args& a) {
    auto state = a.state<situational::SituationalStateHandle>("state");
    return Answer::success_ordered(situational::get_situational_snapshot(*state).to_json());
  });
  t->add_files("analytics_consent_status", {.reads = kSettings},
               [settings](Args&) { return answer(telemetry::analytics_consent_status(settings)); });
  t->add_task("companion_cancel_pairing", [](Args a) -> asio::awaitable<Answer> {
    auto sync = a.state<CompanionSync>("sync");
    co_await companion_sync::companion_cancel_pairing(*sync);
    co_return Answer::success(nullptr);
  });
  t->add_task("companion_request_measurement", [](Args a) -> asio::awaitable<Answer> {
    std::string session_id = a.text("sessionId");
    std::string phase = a.text("phase");
    std::string technique = a.text("techniqueName");
    auto sync = a.state<CompanionSync>("sync");
    // Only queued, so the coroutine ends without awaiting; the phase must be pre or post and the
    // session id not blank, else the answer is a failure.
    co_return answer(companion_sync::companion_request_measurement(*sync, session_id, phase, technique));
  });
  // The notifier pointer is copied when the table is built; a notifier assigned to the Features
  // afterwards is not seen by this row.
  t->add_main("request_notification_permission",
              [notifier = f.notifier](Args& a) {
                return answer(onboarding::request_notification_permission(a.app().runtime(), notifier));
              });
  return t;
}

}  // namespace velmoa::commands
