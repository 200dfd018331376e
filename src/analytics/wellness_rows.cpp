/*
 * Registers command rows that run inline when dispatched, covering the event log, the PSS-4
 * check-in, session records, the situational snapshot, snoozing and analytics consent. Each row
 * reads its arguments through Args, calls the owning module with the application, and turns the
 * outcome into an Answer; an argument error becomes a failure answer before the module is reached.
 */
#include "analytics/wellness_rows.h"

#include "analytics/events.h"
#include "reminder/reminder.h"
#include "sessions/sessions.h"
#include "situational/mod.h"
#include "telemetry/telemetry.h"

namespace velmoa::dispatch {
namespace {

// The clock is the reminder module's, so the PSS-4 rows judge Sunday and today's date by the same
// clock as the reminders.
std::shared_ptr<platform::Clock> clock_of(const host::App& app) { return reminder::clock_of(app); }

}  // namespace

void add_wellness_rows(CommandTable& t) {
  t.add_main("log_event", [](Args& a) {
    std::string type = a.text("eventType");
    // An absent or null meta comes back as nullopt and is logged as {}. A meta larger than
    // kMaxJsonValueBytes is refused here, before anything is written.
    std::optional<Json> meta = a.optional_json("meta");
    return answer(analytics::log_event(a.app(), type, meta));
  });
  t.add_main("submit_pss4", [](Args& a) {
    // small_int_list refuses non-integers and values outside 0..255. The count of four is checked
    // by submit_pss4, and the success answer is the score.
    auto answers = a.small_int_list("answers");
    return answer(analytics::submit_pss4(a.app(), answers), [](std::uint8_t total) { return Json(total); });
  });
  t.add_main("dismiss_pss4", [](Args& a) { return answer(analytics::dismiss_pss4(a.app())); });
  t.add_main("pss4_history", [](Args& a) {
    Json list = Json::array();
    for (const auto& e : analytics::pss4_history(*clock_of(a.app())))
      list.push_back(Json{{"date", e.date}, {"score", e.score}});
    return host::Answer::success(std::move(list));
  });
  t.add_main("should_show_pss4",
             [](Args& a) { return host::Answer::success(analytics::should_show_pss4(*clock_of(a.app()))); });

  t.add_main("record_session", [](Args& a) {
    sessions::SessionRecord r;
    r.session_id = a.text("sessionId");
    r.started_at = a.text("startedAt");
    r.technique_name = a.text("techniqueName");
    r.technique_kind = a.text("techniqueKind");
    r.intended_duration_sec = a.count("intendedDurationSec");
    // count refuses negative and non-integer durations, so only whole seconds of zero or more
    // reach the record.
    r.actual_duration_sec = a.count("actualDurationSec");
    r.completed = a.flag("completed");
    return answer(sessions::record_session(a.app(), r));
  });
  t.add_main("get_session_stats", [](Args&) {
    sessions::SessionStats s = sessions::get_session_stats();
    return host::Answer::success(Json{{"completed", s.completed}, {"total", s.total}});
  });

  t.add_main("get_situational_snapshot", [](Args& a) {
    auto state = a.state<situational::SituationalStateHandle>("state");
    return host::Answer::success_ordered(situational::get_situational_snapshot(*state).to_json());
  });

  t.add_main("snooze_for_minutes", [](Args& a) {
    const host::App& app = a.app();
    std::uint64_t minutes = a.count("minutes");
    auto snoozed = a.state<reminder::SnoozedUntil>("state");
    // minutes passes the same count check, and the snooze is written into the shared SnoozedUntil
    // state fetched above.
    reminder::snooze_for_minutes(app, minutes, *snoozed);
    return host::Answer::success(nullptr);
  });
  t.add_main("cancel_snooze", [](Args& a) {
    reminder::cancel_snooze(*a.state<reminder::SnoozedUntil>("state"));
    return host::Answer::success(nullptr);
  });

  t.add_main("set_analytics_consent",
             [](Args& a) { return answer(telemetry::set_analytics_consent(a.flag("granted"))); });
  t.add_main("analytics_consent_status", [](Args&) {
    auto c = telemetry::analytics_consent_status();
    // When no consent is stored, JSON null is sent rather than false.
    return host::Answer::success(c ? Json(*c) : Json(nullptr));
  });
}

}  // namespace velmoa::dispatch
