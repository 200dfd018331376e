/*
 * Checks how a Linux session is recognised and what each kind of session is given. decide_session
 * turns environment and compositor facts into a session kind and an Xwayland flag. gdk_backends
 * turns that session into a GDK backend list, or none. provide fills a host::Builder with input
 * activity, frontmost-app, shortcut, notifier, keychain and microphone facilities, and the third
 * test tells the concrete types apart by dynamic_cast.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "host/app.h"
#include "main/facilities.h"
#include "platform/global_shortcut.h"
#include "platform/keychain.h"
#include "platform/microphone.h"
#include "platform/notifications.h"
#include "platform/linux/gnome/mutter_input_activity.h"
#include "platform/linux/kde/kwin_frontmost_app.h"
#include "platform/linux/portal/portal_global_shortcuts.h"
#include "platform/linux/session.h"
#include "platform/linux/x11/x11_global_shortcut.h"
#include "platform/linux/wayland/wayland_idle.h"
#include "platform/linux/wayland/wlr_frontmost_app.h"
#include "platform/linux/x11/x11_signals.h"
#include "platform/null/shortcuts.h"
#include "platform/null/signals.h"

namespace velmoa {
namespace {

using platform::linux_impl::decide_session;
using platform::linux_impl::Session;
using platform::linux_impl::SessionFacts;
using platform::linux_impl::SessionKind;

// The rows fix the precedence. An x11 session_type beats a Wayland display, and a service that
// answers beats the desktop's name. KDE's plasma shell global beats wlroots' layer shell. Among
// the Wayland rows, xwayland is true only where DISPLAY is set and the compositor's own service
// answered.
TEST(Session, IsDecidedFromTheEnvironmentAndTheCompositorsThatAnswer) {
  using Globals = std::set<std::string>;
  // Each row's want holds both the kind and the Xwayland flag; both are compared.
  struct Case {
    const char* name;
    SessionFacts facts;
    Session want;
  };
  // The last rows show current_desktop matched per colon-separated entry: "ubuntu:GNOME" counts as
  // GNOME, while "GNOMEISH" does not.
  const Case cases[] = {
      {"nothing", {}, {SessionKind::NoDisplay, false}},
      {"a tty session without displays", {.session_type = "tty"}, {SessionKind::NoDisplay, false}},
      {"X alone", {.display = ":1"}, {SessionKind::X11, false}},
      {"an X11 session that also names a Wayland display",
       {.session_type = "x11", .wayland_display = "wayland-1", .display = ":1"},
       {SessionKind::X11, false}},
      {"mutter's idle monitor answers",
       {.session_type = "wayland", .wayland_display = "wayland-0", .display = ":0", .mutter_idle_monitor = true},
       {SessionKind::GnomeWayland, true}},
      {"GNOME Shell answers, no Xwayland",
       {.wayland_display = "wayland-0", .gnome_shell = true},
       {SessionKind::GnomeWayland, false}},
      {"only the desktop's name says GNOME", {.current_desktop = "ubuntu:GNOME", .wayland_display = "wayland-0"},
       {SessionKind::GnomeWayland, false}},
      {"KWin answers", {.wayland_display = "wayland-0", .display = ":1", .kwin = true}, {SessionKind::KdeWayland, true}},
      {"KWin's globals, wlroots' layer shell among them",
       {.wayland_display = "wayland-0",
        .wayland_globals = Globals{"org_kde_plasma_shell", "zwlr_layer_shell_v1", "ext_idle_notifier_v1"}},
       {SessionKind::KdeWayland, false}},
      {"sway's globals",
       {.wayland_display = "wayland-1",
        .wayland_globals = Globals{"zwlr_foreign_toplevel_manager_v1", "org_kde_kwin_idle"}},
       {SessionKind::WlrootsWayland, false}},
      {"the desktop's name says sway", {.current_desktop = "sway", .wayland_display = "wayland-1"},
       {SessionKind::WlrootsWayland, false}},
      {"the services win over the desktop's name",
       {.current_desktop = "KDE", .wayland_display = "wayland-0", .mutter_idle_monitor = true},
       {SessionKind::GnomeWayland, false}},
      {"an unknown compositor",
       {.current_desktop = "Weston", .wayland_display = "wayland-0", .wayland_globals = Globals{"xdg_wm_base"}},
       {SessionKind::OtherWayland, false}},
      {"a desktop name is one entry whole", {.current_desktop = "GNOMEISH", .wayland_display = "w"},
       {SessionKind::OtherWayland, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session got = decide_session(c.facts);
    // The kind's name is streamed on failure so the message shows more than an enum value.
    EXPECT_EQ(got.kind, c.want.kind) << platform::linux_impl::session_kind_name(got.kind);
    EXPECT_EQ(got.xwayland, c.want.xwayland);
  }
}

TEST(Session, WindowsAreX11OnesWhereXwaylandRuns) {
  struct Case {
    Session session;
    std::optional<std::string> backends;
  };
  // With Xwayland the list puts x11 ahead of wayland. A plain X11 session gives x11 alone, and no
  // display gives no backend setting at all.
  const Case cases[] = {
      {{SessionKind::X11, false}, "x11"},
      {{SessionKind::GnomeWayland, true}, "x11,wayland"},
      {{SessionKind::KdeWayland, true}, "x11,wayland"},
      {{SessionKind::GnomeWayland, false}, "wayland"},
      {{SessionKind::OtherWayland, false}, "wayland"},
      {{SessionKind::NoDisplay, false}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The trace names the kind and, when set, the Xwayland flag, since two rows share the
    // GnomeWayland kind.
    SCOPED_TRACE(std::string(platform::linux_impl::session_kind_name(c.session.kind)) +
                 (c.session.xwayland ? " with Xwayland" : ""));
    EXPECT_EQ(main::facilities::gdk_backends(c.session), c.backends);
  }
}

// Each session gets its own signals and shortcut, and one it cannot give
// says so: the shortcut's refusal carries the reason, a null signal says it
// once however often it is read.
TEST(Session, EachSessionGetsTheFacilitiesItCanGiveAndNullOnesThatSaySoOnce) {
  // No display to reach: the X11 sources stay quiet but for their line.
  unsetenv("DISPLAY");
  // One row per session kind, naming which concrete source provide must pick for each facility.
  struct Case {
    Session session;
    bool x11_signals, mutter_idle, wayland_idle;
    bool portal;                   // the shortcut is the desktop portal's
    const char* shortcut_refusal;  // empty: a real one
    const char* frontmost_line;    // what the frontmost source says once (empty: not a null one)
    bool kwin_frontmost, wlr_frontmost;
  };
  // GNOME on Wayland gets mutter's idle source, the portal's shortcuts and a frontmost source that
  // reports it cannot see. KDE and wlroots get the Wayland idle source with their own frontmost
  // readers. No display gets none of the real input sources, a shortcut that refuses and a
  // frontmost source that reports.
  const Case cases[] = {
      {{SessionKind::X11, false}, true, false, false, false, "", "", false, false},
      {{SessionKind::GnomeWayland, true},
       false,
       true,
       false,
       true,
       "",
       "frontmost application unavailable: GNOME on Wayland tells programs no focused window; application switches "
       "are not counted\n",
       false,
       false},
      {{SessionKind::KdeWayland, true}, false, false, true, true, "", "", true, false},
      {{SessionKind::WlrootsWayland, false}, false, false, true, true, "", "", false, true},
      {{SessionKind::NoDisplay, false},
       false,
       false,
       false,
       false,
       "no desktop to register it with",
       "frontmost application unavailable: no display; application switches are not counted\n",
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::linux_impl::session_kind_name(c.session.kind));
    host::Builder b;
    // Built fresh per row, so each row sees only the facilities its own session produced.
    main::facilities::provide(b, c.session, nullptr, nullptr);
    auto input = b.provided<platform::InputActivity>();
    auto frontmost = b.provided<platform::FrontmostApp>();
    auto shortcuts = b.provided<platform::GlobalShortcuts>();
    // Every slot is filled in every row, including those the session cannot really serve.
    ASSERT_TRUE(input && frontmost && shortcuts && b.provided<platform::Notifier>() &&
                b.provided<platform::Keychain>() && b.provided<platform::Microphone>());
    // The input source must be exactly the flagged type, and the casts to the other two must fail.
    EXPECT_EQ(dynamic_cast<platform::linux_impl::X11InputActivity*>(input.get()) != nullptr, c.x11_signals);
    EXPECT_EQ(dynamic_cast<platform::linux_impl::MutterInputActivity*>(input.get()) != nullptr, c.mutter_idle);
    EXPECT_EQ(dynamic_cast<platform::linux_impl::wayland::WaylandInputActivity*>(input.get()) != nullptr,
              c.wayland_idle);
    EXPECT_EQ(dynamic_cast<platform::linux_impl::kde::KWinFrontmostApp*>(frontmost.get()) != nullptr,
              c.kwin_frontmost);
    EXPECT_EQ(dynamic_cast<platform::linux_impl::wayland::WlrFrontmostApp*>(frontmost.get()) != nullptr,
              c.wlr_frontmost);
    // A row checks its shortcut one of three ways: the portal's type, a refusal whose text is
    // compared, or else the X11 type.
    if (c.portal) {
      EXPECT_NE(dynamic_cast<platform::linux_impl::portal::PortalGlobalShortcuts*>(shortcuts.get()), nullptr);
    } else if (*c.shortcut_refusal) {
      // Registering Super+N on a refusing shortcut must fail, and its error text must be the row's
      // reason exactly.
      Status st = shortcuts->register_shortcut(platform::Shortcut{.super = true, .key = 'N'}, {});
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), c.shortcut_refusal);
    } else {
      EXPECT_NE(dynamic_cast<platform::linux_impl::X11GlobalShortcuts*>(shortcuts.get()), nullptr);
    }
    if (*c.frontmost_line) {
      ::testing::internal::CaptureStderr();
      // Three reads, one captured line: the source reports only on its first read but answers no
      // identifier every time.
      for (int i = 0; i < 3; ++i) EXPECT_FALSE(frontmost->identifier().has_value());
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.frontmost_line);
    }
  }
}

}  // namespace
}  // namespace velmoa
