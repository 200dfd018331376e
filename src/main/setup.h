#pragma once
#include "host/app.h"
#include "reminder/reminder.h"
#include "situational/collectors.h"
#include "util/result.h"

namespace velmoa::main::setup {

// The hook the host runs once on the main thread when the loop is ready and
// window "main" exists. It builds the background features and hands each
// what it uses.
Status run(host::App& app);

// What the collectors read, as the start took them: the signal sources (a
// missing one reads as a source that knows nothing) and the program's clock.
situational::collectors::Sources collector_sources(const host::App& app);

// What the reminder uses, as the start took it: the clock, the notifier, the
// event log, and showing the panel when a nudge's "Breathe now" asks for it.
reminder::Wiring reminder_wiring(const host::App& app);

// The first-run decision: show the panel on its own when the user is not
// onboarded or the relocation marker was present.
struct FirstRun {
  bool start = false;
  bool not_onboarded = false;
};
FirstRun decide_first_run(bool marker_was_present, bool onboarded);

}  // namespace velmoa::main::setup
