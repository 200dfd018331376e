#pragma once
#include "host/app.h"
#include "util/result.h"

namespace velmoa::main::setup {

// The hook the host runs once on the main thread when the loop is ready and
// window "main" exists.
Status run(host::App& app);

// The first-run decision: show the panel on its own when the user is not
// onboarded or the relocation marker was present.
struct FirstRun {
  bool start = false;
  bool not_onboarded = false;
};
FirstRun decide_first_run(bool marker_was_present, bool onboarded);

}  // namespace velmoa::main::setup
