// The application's command table: every module adds its rows here.
#include "analytics/wellness_rows.h"
#include "companion_sync/commands.h"
#include "config/config.h"
#include "main/dispatcher.h"
#include "onboarding/onboarding.h"
#include "panel/panel.h"

namespace velmoa::dispatch {
namespace {

// Rows for the shell's own commands, each registered with add_main; the two reads wrap their value
// straight into a success, while the two actions hand their result to answer().
void add_shell_rows(CommandTable& t) {
  t.add_main("is_onboarded", [](Args&) { return host::Answer::success(onboarding::is_onboarded()); });
  t.add_main("mark_onboarded", [](Args&) { return answer(onboarding::mark_onboarded()); });
  t.add_main("claim_first_open_today",
             [](Args&) { return host::Answer::success(config::claim_first_open_today()); });
  // The only shell row that reads its arguments, taking the application from them for the
  // permission request.
  t.add_main("request_notification_permission",
             [](Args& a) { return answer(onboarding::request_notification_permission(a.app())); });
}

}  // namespace

// Each call builds a new table, with the shell rows first and then each module's rows in turn.
std::shared_ptr<CommandTable> build_command_table() {
  auto t = std::make_shared<CommandTable>();
  add_shell_rows(*t);
  add_wellness_rows(*t);
  panel::add_panel_rows(*t);
  companion_sync::commands::add_companion_rows(*t);
  return t;
}

}  // namespace velmoa::dispatch
