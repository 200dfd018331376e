// The Wayland facilities on a real compositor, run once inside each test
// desktop (scripts/with-kde-desktop.sh, scripts/with-sway-desktop.sh, which
// say which one in VELMOA_TEST_DESKTOP): the globals it offers, idle time,
// the frontmost application and the portal's global shortcut.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_io.h"
#include "platform/linux/kde/kwin_frontmost_app.h"
#include "platform/linux/portal/portal_global_shortcuts.h"
#include "platform/linux/wayland/wayland_connection.h"
#include "platform/linux/wayland/wayland_idle.h"
#include "platform/linux/wayland/wlr_frontmost_app.h"

namespace velmoa {
namespace {

using namespace std::chrono_literals;
using platform::Shortcut;
using platform::ShortcutState;
using platform::linux_impl::kde::KWinFrontmostApp;
using platform::linux_impl::portal::PortalGlobalShortcuts;
using platform::linux_impl::wayland::list_globals;
using platform::linux_impl::wayland::offers;
using platform::linux_impl::wayland::WaylandInputActivity;
using platform::linux_impl::wayland::WlrFrontmostApp;
using testing::capture;
using testing::Child;
using testing::eventually;
using testing::run;
using testing::TempDir;

// What each test desktop's compositor is known to offer.
struct Desktop {
  std::string name;
  bool ext_idle, kde_idle, foreign_toplevel;
  std::string idle_protocol;
  bool portal_shortcuts;   // the portal hands out global shortcuts
};

const std::vector<Desktop> kDesktops = {
    {"kde", true, true, false, "ext_idle_notifier_v1", true},
    {"sway", false, true, true, "org_kde_kwin_idle", false},
};

const Desktop& desktop() {
  const char* name = std::getenv("VELMOA_TEST_DESKTOP");
  for (const Desktop& d : kDesktops)
    if (name && d.name == name) return d;
  static const Desktop none{"none", false, false, false, "", false};
  return none;
}

class WaylandDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (desktop().name == "none") GTEST_SKIP() << "runs inside scripts/with-kde-desktop.sh or with-sway-desktop.sh";
  }
};

// Runs what the main loop has queued, then tests the condition.
bool after_main_loop(const std::function<bool()>& pred) {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return pred();
}

TEST_F(WaylandDesktop, OffersTheGlobalsOfItsKind) {
  auto globals = list_globals();
  ASSERT_TRUE(globals) << globals.error();
  const Desktop& d = desktop();
  struct Case {
    const char* interface;
    bool offered;
  };
  for (const Case& c : {Case{"ext_idle_notifier_v1", d.ext_idle}, Case{"org_kde_kwin_idle", d.kde_idle},
                        Case{"zwlr_foreign_toplevel_manager_v1", d.foreign_toplevel}, Case{"wl_seat", true},
                        Case{"xdg_wm_base", true}})
    EXPECT_EQ(offers(globals.value(), c.interface), c.offered) << c.interface;

  auto names = platform::linux_impl::wayland::global_interface_names();
  ASSERT_TRUE(names);
  EXPECT_EQ(names->count("org_kde_kwin_idle"), d.kde_idle ? 1u : 0u);
  EXPECT_FALSE(platform::linux_impl::wayland::global_interface_names("velmoa-no-such-compositor"));

  auto missing = list_globals("velmoa-no-such-compositor");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no Wayland compositor answers on velmoa-no-such-compositor"), std::string::npos)
      << missing.error();
}

// Input through the compositor, as from a keyboard or a mouse: on sway
// wtype's typing; KWin offers its fake input only to programs that a
// desktop entry allows, so the test's own injector gets one first.
bool send_input() {
  if (desktop().name == "sway") return run({"wtype", "a"});
  const char* data = std::getenv("XDG_DATA_HOME");
  if (!data || !*data) return false;
  const std::filesystem::path dir = std::filesystem::path(data) / "applications";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "velmoa-test-input.desktop")
      << "[Desktop Entry]\nType=Application\nName=Velmoa test input\nNoDisplay=true\n"
      << "Exec=" << std::filesystem::canonical(VELMOA_KWIN_FAKE_INPUT).string() << "\n"
      << "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n";
  // KWin reads the entry when the injector connects, once it has noticed it.
  return eventually([] { return run({VELMOA_KWIN_FAKE_INPUT}); }, 20s);
}

TEST_F(WaylandDesktop, IdleSecondsGrowWithoutInputAndFallUnderIt) {
  WaylandInputActivity input;
  EXPECT_EQ(input.protocol(), desktop().idle_protocol);
  EXPECT_FALSE(input.key_down_count());
  ASSERT_TRUE(eventually([&] { return input.seconds_since_last_input().value_or(0) >= 2.0; }));
  double first = *input.seconds_since_last_input();
  ASSERT_TRUE(eventually([&] { return input.seconds_since_last_input().value_or(0) >= first + 1.0; }));
  ASSERT_TRUE(send_input());
  EXPECT_TRUE(eventually([&] { return input.seconds_since_last_input().value_or(99) < 1.0; }));
  EXPECT_TRUE(eventually([&] { return input.seconds_since_last_input().value_or(0) >= 2.0; }));
}

// The app ids of the windows sway has mapped, and of the one it has focused
// (empty when none), from its own tree.
struct SwayWindows {
  std::vector<std::string> mapped;
  std::string focused;
};

void collect(const nlohmann::json& node, SwayWindows& out) {
  if (node.contains("app_id") && node["app_id"].is_string()) {
    out.mapped.push_back(node["app_id"].get<std::string>());
    if (node.value("focused", false)) out.focused = out.mapped.back();
  }
  for (const char* children : {"nodes", "floating_nodes"})
    if (node.contains(children))
      for (const auto& child : node[children]) collect(child, out);
}

SwayWindows sway_windows() {
  SwayWindows out;
  auto tree = nlohmann::json::parse(capture({"swaymsg", "-t", "get_tree"}), nullptr, false);
  if (!tree.is_discarded()) collect(tree, out);
  return out;
}

bool sway_maps(const std::string& app_id) {
  auto mapped = sway_windows().mapped;
  return std::find(mapped.begin(), mapped.end(), app_id) != mapped.end();
}

// A native Wayland window with its own app_id. GTK says a window is mapped
// when it shows it, before the compositor has mapped it, and sway gives the
// focus to each window it maps: on sway the window counts as shown only once
// sway lists it, so that no window still to be mapped takes the focus later.
class AppWindow {
 public:
  AppWindow(const TempDir& dir, const std::string& app_id)
      : child_({"/usr/bin/python3", VELMOA_APP_WINDOW, app_id}, dir / (app_id + ".log"),
               {{"GDK_BACKEND", "wayland"}, {"DISPLAY", std::nullopt}}) {
    eventually([&] { return !child_.output().empty(); }, 30s);
    shown_ = child_.output().find("shown") != std::string::npos;
    if (shown_ && desktop().name == "sway") shown_ = eventually([&] { return sway_maps(app_id); }, 30s);
  }
  bool shown() const { return shown_; }
  std::string log() const { return child_.output(); }
  void close() { child_.stop(); }

 private:
  Child child_;
  bool shown_ = false;
};

bool focus(const std::string& app_id) { return run({"swaymsg", "[app_id=\"" + app_id + "\"] focus"}); }

TEST_F(WaylandDesktop, FrontmostAppIsTheActivatedWindowsAppId) {
  const std::string own = "com.velmoa.breathing";
  if (!desktop().foreign_toplevel) {
    WlrFrontmostApp app({own});
    EXPECT_FALSE(app.available());
    EXPECT_FALSE(app.identifier());
    return;
  }
  // The windows are open before the program looks, as at a start of the
  // program amid the user's windows; one more opens and closes later.
  TempDir dir;
  AppWindow first(dir, "org.velmoa.test.first"), second(dir, "org.velmoa.test.second"), ours(dir, own);
  ASSERT_TRUE(first.shown() && second.shown() && ours.shown()) << first.log() << second.log() << ours.log();
  WlrFrontmostApp app({own});
  ASSERT_TRUE(app.available());
  std::optional<AppWindow> later;
  enum class Act { Focus, Open, Close };
  struct Step {
    Act act;
    std::string window;
    std::optional<std::string> seen;
  };
  const std::vector<Step> steps = {
      {Act::Focus, "org.velmoa.test.first", "org.velmoa.test.first"},
      {Act::Focus, "org.velmoa.test.second", "org.velmoa.test.second"},
      {Act::Focus, own, std::nullopt},  // our own window is no application the user switched to
      {Act::Focus, "org.velmoa.test.first", "org.velmoa.test.first"},
      // A window the program has not seen yet: sway focuses it as it maps it.
      {Act::Open, "org.velmoa.test.later", "org.velmoa.test.later"},
      // Closed, it gives the focus back to the window focused before it.
      {Act::Close, "org.velmoa.test.later", "org.velmoa.test.first"},
  };
  for (const Step& s : steps) {
    switch (s.act) {
      case Act::Focus:
        ASSERT_TRUE(focus(s.window)) << s.window;
        break;
      case Act::Open:
        later.emplace(dir, s.window);
        ASSERT_TRUE(later->shown()) << later->log();
        break;
      case Act::Close:
        later.reset();
        break;
    }
    EXPECT_TRUE(eventually([&] { return app.identifier() == s.seen; }, 20s))
        << "after " << s.window << ", read " << app.identifier().value_or("(none)") << ", sway focuses "
        << sway_windows().focused;
  }
}

TEST_F(WaylandDesktop, KWinReportsTheActiveWindowsClass) {
  if (desktop().name != "kde") GTEST_SKIP() << "KWin's scripting";
  KWinFrontmostApp app;
  ASSERT_TRUE(eventually([&] { return app.available(); }));
  TempDir dir;
  // KWin activates each new window; when the active one closes, the one before.
  AppWindow first(dir, "org.velmoa.test.first");
  ASSERT_TRUE(first.shown()) << first.log();
  EXPECT_TRUE(eventually([&] { return app.identifier() == "org.velmoa.test.first"; }, 20s))
      << app.identifier().value_or("(none)");
  std::optional<AppWindow> second(std::in_place, dir, "org.velmoa.test.second");
  ASSERT_TRUE(second->shown()) << second->log();
  EXPECT_TRUE(eventually([&] { return app.identifier() == "org.velmoa.test.second"; }, 20s))
      << app.identifier().value_or("(none)");
  second.reset();
  EXPECT_TRUE(eventually([&] { return app.identifier() == "org.velmoa.test.first"; }, 20s))
      << app.identifier().value_or("(none)");
}

// The component and name under which KWin's kglobalaccel holds a shortcut.
std::optional<std::string> kglobalaccel_component(GDBusConnection* bus, const std::string& id) {
  GVariant* all = g_dbus_connection_call_sync(bus, "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel",
                                              "allComponents", nullptr, G_VARIANT_TYPE("(ao)"),
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!all) return std::nullopt;
  std::optional<std::string> found;
  GVariantIter* it = nullptr;
  g_variant_get(all, "(ao)", &it);
  const gchar* path = nullptr;
  while (!found && g_variant_iter_next(it, "&o", &path)) {
    GVariant* names = g_dbus_connection_call_sync(bus, "org.kde.kglobalaccel", path,
                                                  "org.kde.kglobalaccel.Component", "shortcutNames", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  nullptr);
    if (!names) continue;
    GVariantIter* n = nullptr;
    g_variant_get(names, "(as)", &n);
    const gchar* name = nullptr;
    while (g_variant_iter_next(n, "&s", &name))
      if (id == name) found = path;
    g_variant_iter_free(n);
    g_variant_unref(names);
  }
  g_variant_iter_free(it);
  g_variant_unref(all);
  return found;
}

// Presses the shortcut `id` the way a key press does on KDE Plasma: KWin
// offers clients no way to type, so through its shortcut daemon, which is
// what a key press reaches.
Status press_in_kglobalaccel(const std::string& id) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return err("no session bus");
  auto component = kglobalaccel_component(bus, id);
  GError* e = nullptr;
  GVariant* r = component ? g_dbus_connection_call_sync(bus, "org.kde.kglobalaccel", component->c_str(),
                                                        "org.kde.kglobalaccel.Component", "invokeShortcut",
                                                        g_variant_new("(ss)", id.c_str(), "default"), nullptr,
                                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e)
                          : nullptr;
  g_object_unref(bus);
  if (!component) return err("KWin's shortcut daemon holds no " + id);
  if (!r) {
    std::string why = e->message;
    g_error_free(e);
    return err(why);
  }
  g_variant_unref(r);
  return {};
}

TEST_F(WaylandDesktop, PortalShortcutBindsAndReportsPresses) {
  const Shortcut combo{.super = true, .alt = true, .shift = true, .key = 'N'};
  PortalGlobalShortcuts shortcuts;
  int pressed = 0, released = 0;
  Status registered = shortcuts.register_shortcut(combo, [&](const Shortcut& s, ShortcutState state, std::uint32_t) {
    EXPECT_EQ(s, combo);
    (state == ShortcutState::Pressed ? pressed : released)++;
  });
  ASSERT_TRUE(registered) << registered.error();
  if (!desktop().portal_shortcuts) {
    EXPECT_TRUE(eventually([&] { return after_main_loop([&] { return shortcuts.failure().has_value(); }); }));
    EXPECT_EQ(shortcuts.failure(),
              "the desktop portal has no GlobalShortcuts interface (org.freedesktop.portal.GlobalShortcuts)");
    EXPECT_FALSE(shortcuts.bound_trigger());
    return;
  }
  // KDE Plasma binds the combination asked for, and says it in its own words.
  ASSERT_TRUE(eventually([&] { return after_main_loop([&] { return shortcuts.bound_trigger().has_value(); }); }));
  EXPECT_EQ(*shortcuts.bound_trigger(), "Meta+Alt+Shift+N");
  EXPECT_FALSE(shortcuts.failure());

  Status press = press_in_kglobalaccel(PortalGlobalShortcuts::id_of(combo));
  ASSERT_TRUE(press) << press.error();
  EXPECT_TRUE(eventually([&] { return after_main_loop([&] { return pressed >= 1; }); }));
  // One press reaches the handler once.
  after_main_loop([] { return true; });
  EXPECT_EQ(pressed, 1);
}

// The desktop portal's name on a bus of the test's own, owned by a stand-in
// that holds every call it gets until the test answers it.
class HeldPortal {
 public:
  explicit HeldPortal(const std::string& address)
      : bus_(g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr)) {
    if (!bus_) return;
    filter_ = g_dbus_connection_add_filter(bus_, hold, this, nullptr);
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) {
      owns_ = true;
      g_variant_unref(r);
    }
  }
  ~HeldPortal() {
    if (!bus_) return;
    g_dbus_connection_remove_filter(bus_, filter_);
    for (GDBusMessage* m : held_) g_object_unref(m);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  bool owns_the_name() const { return owns_; }
  std::vector<std::string> held() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> members;
    for (GDBusMessage* m : held_) members.push_back(g_dbus_message_get_member(m));
    return members;
  }
  // Answers the first call held with the error `name`.
  void refuse_first(const char* name) {
    std::lock_guard lock(mu_);
    GDBusMessage* reply = g_dbus_message_new_method_error(held_.front(), name, "refused by the test");
    g_dbus_connection_send_message(bus_, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
  }

 private:
  static GDBusMessage* hold(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    auto* self = static_cast<HeldPortal*>(data);
    std::lock_guard lock(self->mu_);
    self->held_.push_back(message);
    return nullptr;
  }

  GDBusConnection* bus_ = nullptr;
  guint filter_ = 0;
  bool owns_ = false;
  mutable std::mutex mu_;
  std::vector<GDBusMessage*> held_;
};

// A portal that does not answer holds up nothing but the shortcut:
// registering returns while the portal sits on its first call, and the
// failure comes once the portal answers (or the call's time runs out).
TEST(PortalShortcuts, AHangingPortalHoldsUpNothingButTheShortcut) {
  testing::NotificationDesk desk;  // only for its bus
  HeldPortal portal(desk.address());
  ASSERT_TRUE(portal.owns_the_name());
  PortalGlobalShortcuts shortcuts(desk.address());
  Status registered = shortcuts.register_shortcut({.super = true, .alt = true, .shift = true, .key = 'N'},
                                                  [](const Shortcut&, ShortcutState, std::uint32_t) {});
  ASSERT_TRUE(registered) << registered.error();
  ASSERT_TRUE(eventually([&] { return portal.held() == std::vector<std::string>{"Get"}; }));
  EXPECT_FALSE(after_main_loop([&] { return shortcuts.failure().has_value(); }));

  portal.refuse_first("org.freedesktop.DBus.Error.UnknownInterface");
  EXPECT_TRUE(eventually([&] { return after_main_loop([&] { return shortcuts.failure().has_value(); }); }));
  EXPECT_EQ(shortcuts.failure(),
            "the desktop portal has no GlobalShortcuts interface (org.freedesktop.portal.GlobalShortcuts)");
  EXPECT_FALSE(shortcuts.bound_trigger());
}

// The program itself, onboarded, with the session's own facilities: its
// windows on Xwayland, its icon in the bar, the shortcut where the portal
// serves it.
class TheProgram {
 public:
  explicit TheProgram(const TempDir& dir)
      : data_(dir / "data"),
        child_({VELMOA_EXECUTABLE}, dir / "velmoa.log",
               {{"HOME", (dir / "home").string()},
                {"XDG_DATA_HOME", data_.string()},
                {"XDG_CONFIG_HOME", (dir / "config").string()},
                {"XDG_CACHE_HOME", (dir / "cache").string()},
                {"GDK_BACKEND", std::nullopt}}) {}
  static void onboard(const TempDir& dir) {
    std::filesystem::create_directories(dir / "data" / "com.velmoa.breathing");
    std::ofstream(dir / "data" / "com.velmoa.breathing" / "velmoa_config.json") << "{\"onboarded\": true}\n";
  }
  pid_t pid() const { return child_.pid(); }
  std::string log() const { return child_.output(); }

 private:
  std::filesystem::path data_;
  Child child_;
};

std::string gdbus(std::vector<std::string> args) {
  args.insert(args.begin(), {"gdbus", "call", "--session"});
  return capture(args);
}

// The program's tray item's bus name, once the bar's watcher lists it. The
// watcher lists an item by its bus name, or by the connection it registered
// from and its object path: either names a connection of the program's.
std::optional<std::string> tray_item(pid_t pid) {
  std::string items = gdbus({"-d", "org.kde.StatusNotifierWatcher", "-o", "/StatusNotifierWatcher", "-m",
                             "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                             "RegisteredStatusNotifierItems"});
  const std::regex entry("'([^'/]+)(/[^']*)?'");
  const std::string owner = "uint32 " + std::to_string(pid) + ",";
  for (auto it = std::sregex_iterator(items.begin(), items.end(), entry); it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[1].str();
    std::string answer = gdbus({"-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m",
                                "org.freedesktop.DBus.GetConnectionUnixProcessID", name});
    if (answer.find(owner) != std::string::npos) return name;
  }
  return std::nullopt;
}

// The panel's X window while it is shown.
std::string shown_panel() {
  std::string id = capture({"xdotool", "search", "--onlyvisible", "--classname", "^com\\.velmoa\\.breathing$"});
  return id.substr(0, id.find('\n'));
}

TEST_F(WaylandDesktop, TheProgramsIconMenuAndPanel) {
  TempDir dir;
  TheProgram::onboard(dir);
  TheProgram velmoa(dir);
  std::optional<std::string> item;
  ASSERT_TRUE(eventually([&] { return (item = tray_item(velmoa.pid())).has_value(); })) << velmoa.log();

  std::string layout = gdbus({"-d", *item, "-o", "/MenuBar", "-m", "com.canonical.dbusmenu.GetLayout", "--", "0",
                              "-1", "@as []"});
  for (const char* label : {"Show Velmoa    Super+Alt+Shift+N", "Snooze for 1 hour", "Check for Updates…",
                            "Quit Velmoa"})
    EXPECT_NE(layout.find(label), std::string::npos) << label << " in " << layout;

  // A left click on the icon at the top right: the panel shows, above the rest.
  gdbus({"-d", *item, "-o", "/StatusNotifierItem", "-m", "org.kde.StatusNotifierItem.Activate", "1268", "14"});
  std::string panel;
  ASSERT_TRUE(eventually([&] { return !(panel = shown_panel()).empty(); })) << velmoa.log();
  if (desktop().name == "kde") {
    // KWin keeps the place the panel asks for: under the icon, at the right margin.
    EXPECT_NE(capture({"xprop", "-id", panel, "_NET_WM_STATE"}).find("_NET_WM_STATE_ABOVE"), std::string::npos);
    std::string geometry = capture({"xwininfo", "-id", panel});
    EXPECT_NE(geometry.find("Absolute upper-left X:  812"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Absolute upper-left Y:  32"), std::string::npos) << geometry;
  } else {
    // sway floats it (it cannot be resized) above the tiled windows, where sway puts it.
    std::string tree;
    EXPECT_TRUE(eventually([&] {
      tree = capture({"swaymsg", "-t", "get_tree"});
      return tree.find("\"floating_con\"") != std::string::npos;
    })) << tree;
    // The compositor names the focused panel by one of the ids the program
    // counts as its own (the desktop entry's name, as a Wayland app id or an
    // X window's class).
    WlrFrontmostApp seen({});
    const std::vector<std::string> own = {"com.velmoa.breathing", "Com.velmoa.breathing"};
    EXPECT_TRUE(eventually([&] {
      auto id = seen.identifier();
      return id && std::find(own.begin(), own.end(), *id) != own.end();
    }, 20s)) << seen.identifier().value_or("(none)");
  }

  // A native Wayland window takes the focus: the panel hides.
  AppWindow other(dir, "org.velmoa.test.other");
  ASSERT_TRUE(other.shown()) << other.log();
  EXPECT_TRUE(eventually([&] { return shown_panel().empty(); }, 20s)) << velmoa.log();

  // The shortcut: the portal's where it serves one, else the one line.
  const std::string refused = "global-shortcut register failed: ";
  if (desktop().portal_shortcuts) {
    // A press shows the panel, the next one hides it.
    for (bool shows : {true, false}) {
      Status press = press_in_kglobalaccel("super-alt-shift-n");
      ASSERT_TRUE(press) << press.error();
      EXPECT_TRUE(eventually([&] { return shown_panel().empty() != shows; }, 20s))
          << (shows ? "not shown" : "not hidden") << velmoa.log();
    }
  }
  std::string log = velmoa.log();
  if (desktop().portal_shortcuts) {
    EXPECT_EQ(log.find(refused), std::string::npos) << log;
  } else {
    EXPECT_TRUE(eventually([&] {
      return (log = velmoa.log()).find(refused + "the desktop portal has no GlobalShortcuts interface") !=
             std::string::npos;
    })) << log;
  }
  EXPECT_EQ(log.find("idle time unavailable"), std::string::npos) << log;
}

}  // namespace
}  // namespace velmoa
