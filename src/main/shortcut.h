#pragma once
// The global shortcut that shows and hides the panel: Super+Alt+Shift+N.
#include <cstdint>
#include <memory>

#include "host/app.h"
#include "platform/global_shortcut.h"

namespace velmoa::main::setup {

inline constexpr platform::Shortcut kShowShortcut{.super = true, .alt = true, .shift = true, .key = 'N'};

// Toggles the panel when the show shortcut goes down; a release, or any other
// shortcut, does nothing. Main thread.
void on_shortcut(const host::App& app, const platform::Shortcut& shortcut, platform::ShortcutState state,
                 std::uint32_t event_time);

// Registers the show shortcut with the desktop's shortcuts it is handed. A
// failure is one line on standard error, "global-shortcut register failed: " and the reason, and the
// program goes on without it.
void register_show_shortcut(const host::App& app, const std::shared_ptr<platform::GlobalShortcuts>& shortcuts);

}  // namespace velmoa::main::setup
