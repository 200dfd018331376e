/*
 * Checks that registering the show shortcut through an assembled app records exactly one shortcut
 * and keeps its handler, that key presses toggle the main panel, and that a refused registration
 * only writes one line to stderr. The fixture builds the app with recording windows, a recording
 * notifier and a held shortcut service, then sets up the panel, so each test can call the held
 * handler directly as the platform would.
 */
#include <gtest/gtest.h>

#include "main/shortcut.h"
#include "main/startup.h"
#include "panel/panel.h"
#include "platform/null/shortcuts.h"
#include "support/headless_app.h"
#include "support/recording_notifier.h"
#include "support/recording_windows.h"
#include "support/temp_home.h"
#include "support/test_backend.h"

namespace velmoa {
namespace {

using platform::Shortcut;
using platform::ShortcutState;

// Keeps the handler it is given, or refuses with a reason.
struct HeldShortcuts : platform::GlobalShortcuts {
  // When set, register_shortcut returns an error carrying this text and neither records the
  // shortcut nor keeps the handler.
  std::optional<std::string> refuse;
  std::vector<Shortcut> registered;
  Handler handler;
  Status register_shortcut(const Shortcut& s, Handler h) override {
    if (refuse) return err(*refuse);
    registered.push_back(s);
    // Only the most recent handler is kept, so a second registration replaces the first.
    handler = std::move(h);
    return {};
  }
};

struct ShowShortcut : ::testing::Test {
  testing::TempHome home;
  // Held through a shared pointer so the app and the test see the same object, and the test can
  // later fire the handler it captured.
  std::shared_ptr<HeldShortcuts> shortcuts = std::make_shared<HeldShortcuts>();
  std::shared_ptr<testing::RecordingWindows> windows = std::make_shared<testing::RecordingWindows>();
  std::shared_ptr<testing::RecordingPanelWindow> main =
      std::make_shared<testing::RecordingPanelWindow>(460, 640);
  std::shared_ptr<testing::TestBackend> backend = std::make_shared<testing::TestBackend>();
  // Empty until SetUp assembles the app.
  std::optional<host::App> app;

  void SetUp() override {
    // Added under "main" before assembly so the window already exists when panel setup runs.
    windows->add("main", main);
    main::startup::Platform p;
    p.backend = backend;
    // The callback swaps in the test's windows, notifier and shortcut service in place of the
    // platform facilities.
    p.provide_facilities = [this](host::Builder& b) {
      b.provide<platform::Windows>(windows);
      b.provide<platform::Notifier>(std::make_shared<testing::RecordingNotifier>());
      b.provide<platform::GlobalShortcuts>(shortcuts);
    };
    app = main::startup::assemble(p);
    panel::setup_panel(*app, main::startup::panel_wiring(*app));
  }
};

TEST_F(ShowShortcut, TogglesThePanelOnPressOnly) {
  main::setup::register_show_shortcut(*app, shortcuts);
  ASSERT_EQ(shortcuts->registered, std::vector<Shortcut>{main::setup::kShowShortcut});
  const Shortcut other{.super = true, .alt = true, .key = 'N'};

  // Showing does not happen within the handler call, so the test drains the backend until the
  // window becomes visible.
  shortcuts->handler(main::setup::kShowShortcut, ShortcutState::Pressed, 77);
  ASSERT_TRUE(testing::drain_until(*backend, [&] { return main->is_visible(); }));
  EXPECT_EQ(main->shows(), std::vector<std::uint32_t>{77});  // shown with the key event's time
  // Neither a release nor a press of a different shortcut changes visibility.
  shortcuts->handler(main::setup::kShowShortcut, ShortcutState::Released, 78);
  shortcuts->handler(other, ShortcutState::Pressed, 79);
  EXPECT_TRUE(main->is_visible());
  // A second press hides the panel at once, with no drain, and adds nothing to the recorded shows.
  shortcuts->handler(main::setup::kShowShortcut, ShortcutState::Pressed, 80);
  EXPECT_FALSE(main->is_visible());
  EXPECT_EQ(main->shows().size(), 1u);
}

TEST_F(ShowShortcut, ARefusedShortcutIsOneLineAndNothingElse) {
  struct Case {
    const char* name;
    std::shared_ptr<platform::GlobalShortcuts> with;
    std::string line;
  };
  // Used by the first case; the second case passes a null service that refuses with its own
  // reason, and each expected line is the fixed prefix, that reason and a newline.
  shortcuts->refuse = "BadAccess (attempt to access private resource denied)";
  const Case cases[] = {
      {"held elsewhere", shortcuts,
       "global-shortcut register failed: BadAccess (attempt to access private resource denied)\n"},
      {"no desktop", std::make_shared<platform::null::NullGlobalShortcuts>("no desktop to register it with"),
       "global-shortcut register failed: no desktop to register it with\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    main::setup::register_show_shortcut(*app, c.with);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    // A refused registration must leave the panel hidden.
    EXPECT_FALSE(main->is_visible());
  }
}

}  // namespace
}  // namespace velmoa
