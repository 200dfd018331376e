/*
 * Registers kShowShortcut with the shortcuts facility it is handed and toggles the panel on each
 * press, passing the event's time along. The registered callback captures the App and forwards
 * every event to on_shortcut, which drops releases and other shortcuts.
 */
#include "main/shortcut.h"

#include <cstdio>

#include "panel/panel.h"
#include "util/threads.h"

namespace velmoa::main::setup {

void on_shortcut(const host::App& app, const platform::Shortcut& shortcut, platform::ShortcutState state,
                 std::uint32_t event_time) {
  VELMOA_MAIN_THREAD_ONLY();
  if (shortcut == kShowShortcut && state == platform::ShortcutState::Pressed) panel::toggle_panel(app, event_time);
}

void register_show_shortcut(const host::App& app, const std::shared_ptr<platform::GlobalShortcuts>& shortcuts) {
  VELMOA_MAIN_THREAD_ONLY();
  Status st = shortcuts->register_shortcut(
      kShowShortcut,
      [app](const platform::Shortcut& s, platform::ShortcutState st, std::uint32_t t) { on_shortcut(app, s, st, t); });
  if (!st) std::fprintf(stderr, "global-shortcut register failed: %s\n", st.error().c_str());
}

}  // namespace velmoa::main::setup
