// The global shortcut Super+Alt+Shift+N on a real X server: the grab with the
// lock keys on and off, one press per press, a grab another program holds,
// and the real program toggling its panel.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <mutex>

#include "desktop_io.h"
#include "main/shortcut.h"
#include "platform/linux/x11/x11_global_shortcut.h"
#include "support/temp_home.h"

namespace velmoa {
namespace {

using namespace std::chrono_literals;
using platform::ShortcutState;
using testing::Child;
using testing::eventually;

// Holds Super+Alt+Shift+N on an X connection of its own, as another program would.
class OtherGrab {
 public:
  OtherGrab() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    auto* map = xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, xcb_get_setup(c_)->min_keycode,
                                     xcb_get_setup(c_)->max_keycode - xcb_get_setup(c_)->min_keycode + 1),
        nullptr);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    int n = xcb_get_keyboard_mapping_keysyms_length(map);
    for (int i = 0; i < n && !key_; ++i)
      if (syms[i] == 'n') key_ = static_cast<xcb_keycode_t>(xcb_get_setup(c_)->min_keycode + i / map->keysyms_per_keycode);
    free(map);
  }
  ~OtherGrab() { xcb_disconnect(c_); }
  // True when the grab was had; false when someone else holds it.
  bool grab() {
    auto* e = xcb_request_check(c_, xcb_grab_key_checked(c_, 0, root_, kMods, key_, XCB_GRAB_MODE_ASYNC,
                                                         XCB_GRAB_MODE_ASYNC));
    free(e);
    return e == nullptr;
  }
  void ungrab() {
    xcb_ungrab_key(c_, key_, root_, kMods);
    xcb_flush(c_);
  }

 private:
  static constexpr std::uint16_t kMods = XCB_MOD_MASK_4 | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT;
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  xcb_keycode_t key_ = 0;
};

bool xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return testing::run(args);
}

// Runs the GTK main loop of this thread until pred holds.
bool iterate_until(const std::function<bool()>& pred) {
  return eventually([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return pred();
  });
}

TEST(Shortcut, OnePressAndOneReleasePerPressWhateverTheLockKeys) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  platform::linux_impl::X11GlobalShortcuts shortcuts;
  std::vector<ShortcutState> heard;
  std::vector<std::uint32_t> times;
  ASSERT_TRUE(shortcuts.register_shortcut(main::setup::kShowShortcut, [&](const platform::Shortcut& s, ShortcutState st,
                                                                    std::uint32_t t) {
    EXPECT_EQ(s, main::setup::kShowShortcut);
    heard.push_back(st);
    times.push_back(t);
  }));
  struct Case {
    const char* name;
    const char* lock;  // toggled on before and off after
  };
  for (Case c : {Case{"no lock key", nullptr}, Case{"Caps Lock on", "Caps_Lock"}, Case{"Num Lock on", "Num_Lock"},
                 Case{"no lock key again", nullptr}}) {
    SCOPED_TRACE(c.name);
    heard.clear();
    times.clear();
    if (c.lock) {
      ASSERT_TRUE(xdotool({"key", c.lock}));
    }
    ASSERT_TRUE(xdotool({"key", "super+alt+shift+n"}));
    ASSERT_TRUE(iterate_until([&] { return heard.size() >= 2; }));
    EXPECT_EQ(heard, (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
    EXPECT_NE(times[0], 0u);  // the key event's time, for the window manager's focus rules
    if (c.lock) {
      ASSERT_TRUE(xdotool({"key", c.lock}));
    }
  }
  // Without all of its modifiers the key is not the shortcut and reaches nobody here.
  heard.clear();
  ASSERT_TRUE(xdotool({"key", "super+alt+n", "super+alt+shift+n"}));
  ASSERT_TRUE(iterate_until([&] { return heard.size() >= 2; }));
  EXPECT_EQ(heard.size(), 2u);
}

TEST(Shortcut, AGrabHeldElsewhereIsTheDesktopsReason) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  OtherGrab other;
  ASSERT_TRUE(other.grab());
  platform::linux_impl::X11GlobalShortcuts shortcuts;
  Status st = shortcuts.register_shortcut(main::setup::kShowShortcut, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "BadAccess (attempt to access private resource denied)");
  other.ungrab();
  // Nothing of the failed attempt is left held: the key is free again.
  EXPECT_TRUE(other.grab());
  other.ungrab();
}

// --- The program a user starts ----------------------------------------------

// The program with a fresh profile: its panel opens on its own and stays up
// when it loses the focus.
struct Velmoa {
  testing::TempHome home;
  std::optional<Child> proc;
  Velmoa() { proc.emplace(std::vector<std::string>{VELMOA_EXECUTABLE}, home.root() / "velmoa.log"); }
  bool panel_visible() const {
    return !testing::capture({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(proc->pid())}).empty();
  }
};

TEST(Shortcut, TheProgramTogglesItsPanelOnEachPress) {
  Velmoa app;
  ASSERT_TRUE(eventually([&] { return app.panel_visible(); }, 180s)) << app.proc->output();
  // The program holds the shortcut once another grab of it fails.
  OtherGrab probe;
  ASSERT_TRUE(eventually([&] {
    if (!probe.grab()) return true;
    probe.ungrab();
    return false;
  })) << app.proc->output();
  ASSERT_TRUE(xdotool({"key", "super+alt+shift+n"}));
  EXPECT_TRUE(eventually([&] { return !app.panel_visible(); })) << app.proc->output();
  ASSERT_TRUE(xdotool({"key", "super+alt+shift+n"}));
  EXPECT_TRUE(eventually([&] { return app.panel_visible(); })) << app.proc->output();
}

TEST(Shortcut, TheProgramRunsOnWhenAnotherProgramHoldsTheShortcut) {
  OtherGrab other;
  ASSERT_TRUE(other.grab());
  Velmoa app;
  const std::string line = "global-shortcut register failed: BadAccess (attempt to access private resource denied)\n";
  ASSERT_TRUE(eventually([&] { return app.proc->output().find(line) != std::string::npos; }, 180s))
      << app.proc->output();
  // Start-up went on: the panel of the first start opens.
  EXPECT_TRUE(eventually([&] { return app.panel_visible(); }, 180s)) << app.proc->output();
  other.ungrab();
}

}  // namespace
}  // namespace velmoa
