// The tray icon of the program as a user starts it: what the tray host sees
// on the bus, what the screen shows, and what the mouse and keyboard do.
// Each case starts the program with a home of its own and stops it by PID.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "onboarding/onboarding.h"
#include "support/contrast.h"
#include "support/desktop_bus.h"
#include "support/desktop_screen.h"
#include "support/icon_dot.h"
#include "support/process_table.h"
#include "support/run_command.h"
#include "support/temp_home.h"

// X11 last: its macros (None, Status, ...) clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Status
#undef Bool

namespace velmoa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run_command;
using namespace testing::desktop;

// A square ARGB picture as the item serves it.
struct Picture {
  int size = 0;
  std::vector<std::uint8_t> argb;
};

std::vector<Picture> pictures(GVariant* pixmaps) {
  std::vector<Picture> out;
  GVariantIter it;
  g_variant_iter_init(&it, pixmaps);
  gint w, h;
  GVariant* bytes;
  while (g_variant_iter_next(&it, "(ii@ay)", &w, &h, &bytes)) {
    gsize n = 0;
    auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
    if (w == h) out.push_back(Picture{w, std::vector<std::uint8_t>(data, data + n)});
    g_variant_unref(bytes);
  }
  return out;
}

// The program, started with the test's home; stopped by its PID.
class Velmoa : public Program {
 public:
  explicit Velmoa(const fs::path& log) : Program({VELMOA_EXECUTABLE}, log) {}
  std::string item_name() const { return tray_item_name(pid()); }

  // The watcher lists the item (by its name, or by its connection).
  bool registered() const {
    auto owner = name_owner(item_name());
    for (const auto& entry : registered_items())
      if (entry.find(item_name()) != std::string::npos || (owner && entry.find(*owner) == 0)) return true;
    return false;
  }
  GVariant* property(const char* name) const { return item_property(item_name(), name); }
  std::vector<Picture> icon() const {
    GVariant* v = property("IconPixmap");
    if (!v) return {};
    auto out = pictures(v);
    g_variant_unref(v);
    return out;
  }
  bool panel_visible() const {
    return !run_command("xdotool search --onlyvisible --pid " + std::to_string(pid()) + " --name '^Velmoa$' 2>/dev/null")
                .empty();
  }
};

// Counts the item's NewIcon signals and fetches the picture after each.
class IconWatch {
 public:
  explicit IconWatch(const Velmoa& v) : v_(v) {
    sub_ = g_dbus_connection_signal_subscribe(bus(), nullptr, "org.kde.StatusNotifierItem", "NewIcon",
                                              "/StatusNotifierItem", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &IconWatch::on_new,
                                              this, nullptr);
  }
  ~IconWatch() { g_dbus_connection_signal_unsubscribe(bus(), sub_); }
  int count = 0;
  std::vector<Picture> fetched;  // the 22-pixel picture after each signal

 private:
  static void on_new(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant*,
                     gpointer self) {
    auto* me = static_cast<IconWatch*>(self);
    if (name_owner(me->v_.item_name()) != std::optional<std::string>(sender)) return;
    ++me->count;
    for (auto& p : me->v_.icon())
      if (p.size == 22) me->fetched.push_back(p);
  }
  const Velmoa& v_;
  guint sub_ = 0;
};

// The screen as the user sees it.
Screen screenshot() { return screen_from_ppm(run_command("import -window root -depth 8 ppm:- 2>/dev/null")); }

int changed_pixels(const Screen& a, const Screen& b, int x0, int y0, int x1, int y1) {
  int n = 0;
  if (a.width != b.width || a.height != b.height) return 0;
  for (int y = std::max(0, y0); y < std::min(a.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(a.width, x1); ++x)
      if (std::memcmp(a.at(x, y), b.at(x, y), 3) != 0) ++n;
  return n;
}

void xdotool(const std::string& args) { (void)run_command("xdotool " + args + " 2>&1"); }

// Every map and unmap of one window as the X server reports them, in order
// ('M' and 'U'), read over a connection of the test's own.
class MapWatch {
 public:
  explicit MapWatch(unsigned long window) : dpy_(XOpenDisplay(nullptr)), window_(window) {
    if (!dpy_) return;
    XSelectInput(dpy_, window_, StructureNotifyMask);
    XSync(dpy_, False);
  }
  ~MapWatch() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  const std::string& events() {
    while (dpy_ && XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.xany.send_event) continue;  // the copies a withdrawal sends the window manager
      if (e.type == MapNotify && e.xmap.window == window_) seen_ += 'M';
      if (e.type == UnmapNotify && e.xunmap.window == window_) seen_ += 'U';
    }
    return seen_;
  }
  // The map state after the events so far (the window was mapped at the start).
  bool mapped() { return events().empty() || events().back() == 'M'; }

 private:
  ::Display* dpy_;
  unsigned long window_;
  std::string seen_;
};

// A desktop window as desktops put one under every other (its own
// connection): a click on it takes the focus, as on a desktop with icons.
class DesktopWindow {
 public:
  DesktopWindow() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    int screen = DefaultScreen(dpy_);
    window_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), 0, 0, DisplayWidth(dpy_, screen),
                                  DisplayHeight(dpy_, screen), 0, 0, 0x203040);
    Atom type = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE", False);
    Atom desktop = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(dpy_, window_, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&desktop), 1);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(dpy_, window_, &hints);
    XSelectInput(dpy_, window_, StructureNotifyMask);
    XMapWindow(dpy_, window_);
    XSync(dpy_, False);
  }
  ~DesktopWindow() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool mapped() {
    XWindowAttributes a{};
    return dpy_ && XGetWindowAttributes(dpy_, window_, &a) && a.map_state == IsViewable;
  }

 private:
  ::Display* dpy_;
  ::Window window_ = 0;
};

// The crop of the screen's box (x, y, w, h) as a PNG, enlarged for the eye.
void save_crop(const std::string& png, int x, int y, int w, int h, int zoom) {
  (void)run_command("import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                    std::to_string(x) + "+" + std::to_string(y) + " +repage -filter point -resize " +
                    std::to_string(zoom * 100) + "% '" + png + "' 2>&1");
}

std::string screenshot_dir() {
  const char* dir = std::getenv("VELMOA_SCREENSHOT_DIR");
  return dir ? dir : ".";
}

struct TrayCase : ::testing::Test {
  testing::TempHome home;
  fs::path log(const char* name) const { return home.root() / name; }
  std::string events() const { return home.read("events.jsonl").value_or(""); }

  // The icon on the screen once it shows its dot.
  Point icon_on_screen() {
    std::optional<Point> at;
    int strip = work_area_top();
    EXPECT_TRUE(eventually([&] { return (at = find_green_dot(screenshot(), strip, 30)).has_value(); }))
        << "no green dot in the top " << strip << " pixels";
    return at.value_or(Point{});
  }
  // Opens the icon's menu with a right click; true once the menu is drawn.
  bool open_menu(Point icon) {
    Screen before = screenshot();
    xdotool("mousemove " + std::to_string(icon.x) + " " + std::to_string(icon.y) + " click 3");
    int top = work_area_top();
    return eventually([&] {
      return changed_pixels(before, screenshot(), icon.x - 200, top, icon.x + 200, top + 150) > 500;
    });
  }
};

TEST_F(TrayCase, ItemRegistersWithItsPropertiesMenuAndLookAndStaysHiddenWhenOnboarded) {
  ASSERT_TRUE(onboarding::mark_onboarded(config::Settings::resolve()));
  Velmoa v(log("velmoa.log"));
  IconWatch watch(v);
  ASSERT_TRUE(eventually([&] { return v.registered(); })) << v.log();

  auto text = [&](const char* name) {
    GVariant* p = v.property(name);
    std::string s = p && g_variant_is_of_type(p, G_VARIANT_TYPE_STRING) ? g_variant_get_string(p, nullptr) : "?";
    if (p) g_variant_unref(p);
    return s;
  };
  EXPECT_EQ(text("Id"), "tray");
  EXPECT_EQ(text("Title"), "Velmoa");
  EXPECT_EQ(text("Status"), "Active");
  GVariant* is_menu = v.property("ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);
  GVariant* menu = v.property("Menu");
  ASSERT_TRUE(menu);
  std::string menu_path = g_variant_get_string(menu, nullptr);
  g_variant_unref(menu);
  GVariant* tip = v.property("ToolTip");
  ASSERT_TRUE(tip);
  const char* tip_title = nullptr;
  g_variant_get_child(tip, 2, "&s", &tip_title);
  EXPECT_STREQ(tip_title, "Velmoa \xC2\xB7 Breathe (Super+Alt+Shift+N)");
  g_variant_unref(tip);

  // The menu as the tray reads it: labels, separators, no shortcuts.
  GVariant* layout = call(v.item_name(), menu_path, "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  ASSERT_TRUE(layout);
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<std::string> rows;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* props = g_variant_get_child_value(child, 1);
    const char* label = nullptr;
    const char* type = nullptr;
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "type", "&s", &type);
    EXPECT_FALSE(g_variant_lookup_value(props, "shortcut", nullptr));
    rows.push_back(type && std::string(type) == "separator" ? "-" : (label ? label : "?"));
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  EXPECT_EQ(rows, (std::vector<std::string>{"Show Velmoa    Super+Alt+Shift+N", "-", "Snooze for 1 hour", "-",
                                            "Check for Updates\xE2\x80\xA6", "-", "Quit Velmoa"}));

  // Half a second in the icon gets its green dot at about ten o'clock, in
  // both pictures; the tray paints it on the screen.
  ASSERT_TRUE(eventually([&] { return watch.count >= 1; })) << v.log();
  auto pics = v.icon();
  ASSERT_EQ(pics.size(), 2u);
  for (const auto& p : pics) {
    testing::IconDot d = testing::find_icon_dot(p.argb, p.size, 63, 221, 144);
    EXPECT_GT(d.pixels, 0) << p.size;
    EXPECT_NEAR(d.angle, 145, 4) << p.size;
  }
  (void)icon_on_screen();

  // Onboarded and no marker: the panel stays hidden (the first-run
  // thread would have shown it 0.4 s after the dot).
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(v.panel_visible());
}

TEST_F(TrayCase, ClicksToggleTheMenuSnoozesAndQuits) {
  ASSERT_TRUE(onboarding::mark_onboarded(config::Settings::resolve()));
  Velmoa v(log("velmoa.log"));
  ASSERT_TRUE(eventually([&] { return v.registered(); })) << v.log();
  Point icon = icon_on_screen();

  auto left_click = [&] {
    xdotool("mousemove " + std::to_string(icon.x) + " " + std::to_string(icon.y) + " click 1");
  };
  left_click();
  ASSERT_TRUE(eventually([&] { return v.panel_visible(); })) << v.log();
  // Under the icon, just below the top panel.
  std::string geo = run_command("xdotool search --onlyvisible --pid " + std::to_string(v.pid()) +
                                " --name '^Velmoa$' getwindowgeometry --shell 2>/dev/null");
  int x = -1, y = -1;
  std::sscanf(geo.substr(geo.find("X=")).c_str(), "X=%d\nY=%d", &x, &y);
  int top = work_area_top();
  EXPECT_NEAR(y, top + 4, 2) << geo;
  // Centred on the icon, kept 8 pixels inside the screen's edges.
  int screen_width = screenshot().width;
  EXPECT_NEAR(x, std::clamp(icon.x - 230, 8, screen_width - 460 - 8), 30) << geo;
  left_click();
  ASSERT_TRUE(eventually([&] { return !v.panel_visible(); }));

  // Right click: the menu, not the panel. The second row is the snooze.
  ASSERT_TRUE(open_menu(icon));
  EXPECT_FALSE(v.panel_visible());
  xdotool("key Down Down Return");
  ASSERT_TRUE(eventually([&] { return events().find("snooze_started") != std::string::npos; })) << v.log();
  EXPECT_NE(events().find("{\"duration_minutes\":60}"), std::string::npos) << events();

  // The last row quits with 0.
  ASSERT_TRUE(open_menu(icon));
  xdotool("key Down Down Down Down Return");
  ASSERT_TRUE(v.wait_exit(60s)) << v.log();
  EXPECT_EQ(v.exit_code(), 0) << v.log();
}

TEST_F(TrayCase, FreshProfileShowsThePanelAndAnimatesTheIcon) {
  Velmoa v(log("velmoa.log"));
  IconWatch watch(v);
  ASSERT_TRUE(eventually([&] { return v.registered(); })) << v.log();
  auto registered_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return v.panel_visible(); })) << v.log();
  // The first-run thread waits 0.9 s after the setup step.
  EXPECT_GE(std::chrono::steady_clock::now() - registered_at, 700ms);

  // The dot runs round: one NewIcon per frame (75), the initial look, the
  // normal look from showing the panel and the normal look at the end.
  ASSERT_TRUE(eventually([&] { return watch.count >= 78; }, 120s)) << watch.count;
  std::set<long> angles;
  for (const auto& p : watch.fetched) {
    testing::IconDot d = testing::find_icon_dot(p.argb, p.size, 63, 221, 144);
    if (d.pixels) angles.insert(std::lround(d.angle / 15) % 24);
  }
  EXPECT_GE(angles.size(), 12u);  // most of the 24 places, whatever the machine's load
  EXPECT_TRUE(angles.count(std::lround(55.0 / 15)));  // frame 6, about one o'clock
  // At the end the normal look again.
  auto pics = v.icon();
  ASSERT_FALSE(pics.empty());
  EXPECT_NEAR(testing::find_icon_dot(pics[0].argb, pics[0].size, 63, 221, 144).angle, 145, 4);
}

TEST_F(TrayCase, SecondStartShowsThePanelOfTheFirstAndEnds) {
  ASSERT_TRUE(onboarding::mark_onboarded(config::Settings::resolve()));
  Velmoa first(log("first.log"));
  ASSERT_TRUE(eventually([&] { return first.registered(); })) << first.log();
  EXPECT_FALSE(first.panel_visible());
  Velmoa second(log("second.log"));
  ASSERT_TRUE(second.wait_exit(60s)) << second.log();
  EXPECT_EQ(second.exit_code(), 0) << second.log();
  EXPECT_TRUE(eventually([&] { return first.panel_visible(); })) << first.log();
  EXPECT_TRUE(first.registered());
  EXPECT_FALSE(first.exited());
}

// Onboarded, the panel is toggled by the shortcut and the menu as a user
// would: each press maps or unmaps its window exactly once (the shortcut's
// key grab and the menu's grab take the focus only while they last), a menu
// opened over the panel leaves it and its page as they are, and a click on
// the desktop still hides it.
TEST_F(TrayCase, ShortcutAndMenuToggleThePanelOnceAndAMenuLeavesItAlone) {
  ASSERT_TRUE(onboarding::mark_onboarded(config::Settings::resolve()));
  Velmoa v(log("velmoa.log"));
  ASSERT_TRUE(eventually([&] { return v.registered(); })) << v.log();
  Point icon = icon_on_screen();
  auto press_shortcut = [] { xdotool("key super+alt+shift+n"); };

  press_shortcut();
  unsigned long xid = 0;
  ASSERT_TRUE(eventually([&] { return (xid = visible_panel(v.pid())) != 0; })) << v.log();
  MapWatch watch(xid);
  ASSERT_TRUE(watch.ok());
  std::string expected;  // the maps and unmaps there should have been since
  auto one_more = [&](char change) {
    expected += change;
    return eventually([&] { return watch.events().size() >= expected.size(); }) && watch.events() == expected;
  };

  for (int i = 1; i <= 20; ++i) {
    bool was_mapped = watch.mapped();
    press_shortcut();
    ASSERT_TRUE(one_more(was_mapped ? 'U' : 'M')) << "press " << i << ": " << watch.events() << "\n" << v.log();
  }
  ASSERT_TRUE(watch.mapped());
  EXPECT_TRUE(v.panel_visible());

  // The page goes to My Soul (a button at its top left); a new showing
  // would take it back to the practice screen.
  std::string geo = run_command("xdotool getwindowgeometry --shell " + std::to_string(xid) + " 2>/dev/null");
  int px = -1, py = -1;
  std::sscanf(geo.substr(geo.find("X=")).c_str(), "X=%d\nY=%d", &px, &py);
  ASSERT_GE(px, 0) << geo;
  auto in_panel = [&](const Screen& a, const Screen& b) { return changed_pixels(a, b, px, py, px + 460, py + 640); };
  // The practice screen, painted (the start screen's field moves a little).
  Screen practice;
  ASSERT_TRUE(eventually([&] {
    Screen a = screenshot();
    practice = screenshot();
    return in_panel(a, practice) < 460 * 640 / 20;
  }));
  xdotool("mousemove --sync " + std::to_string(px + 20) + " " + std::to_string(py + 21) + " click 1");
  Screen soul;
  ASSERT_TRUE(eventually([&] { return in_panel(practice, soul = screenshot()) > 460 * 640 / 10; }))
      << "My Soul did not open";
  ASSERT_TRUE(eventually([&] {
    Screen a = screenshot();
    return in_panel(a, soul = screenshot()) < 460 * 640 / 50;
  }));
  const int soul_from_practice = in_panel(practice, soul);

  // A right click over the visible panel: the menu opens, the panel stays.
  int top = work_area_top();
  auto menu_area = [&](const Screen& a, const Screen& b) {
    return changed_pixels(a, b, icon.x - 200, top, icon.x + 200, top + 150);
  };
  ASSERT_TRUE(open_menu(icon));
  Screen with_menu = screenshot();
  EXPECT_TRUE(v.panel_visible());
  // Closed again: the page still shows My Soul, nothing was mapped or unmapped.
  xdotool("key Escape");
  ASSERT_TRUE(eventually([&] { return menu_area(soul, screenshot()) * 5 < menu_area(soul, with_menu); }))
      << "the menu did not close";
  EXPECT_GT(in_panel(practice, screenshot()), soul_from_practice / 2) << "the page went back to its start";
  EXPECT_EQ(watch.events(), expected);
  EXPECT_TRUE(v.panel_visible());

  // "Show Velmoa" hides the visible panel.
  ASSERT_TRUE(open_menu(icon));
  xdotool("key Down Return");
  ASSERT_TRUE(one_more('U')) << watch.events();
  EXPECT_TRUE(eventually([&] { return !v.panel_visible(); }));

  // Shown again, a click on the desktop takes the focus away and hides it.
  DesktopWindow desktop;
  ASSERT_TRUE(eventually([&] { return desktop.mapped(); }));
  press_shortcut();
  ASSERT_TRUE(one_more('M')) << watch.events();
  ASSERT_TRUE(eventually([&] { return run_command("xdotool getactivewindow 2>/dev/null") == std::to_string(xid) + "\n"; }))
      << "the panel did not get the focus";
  xdotool("mousemove --sync 1000 600 click 1");
  ASSERT_TRUE(one_more('U')) << watch.events();
  EXPECT_TRUE(eventually([&] { return !v.panel_visible(); }));
}

// The icon as the tray paints it: the outline and the disc stand out from
// the panel's ground, light or dark (this desktop's panel theme), by a
// contrast ratio of at least 3:1 all round; the screenshot of the icon on its
// panel is kept as tray-icon-light.png or tray-icon-dark.png.
TEST_F(TrayCase, TheIconsOutlineAndDiscStandOutFromThePanel) {
  ASSERT_TRUE(onboarding::mark_onboarded(config::Settings::resolve()));
  xdotool("mousemove --sync 640 600");  // no hover light on the tray
  Velmoa v(log("velmoa.log"));
  ASSERT_TRUE(eventually([&] { return v.registered(); })) << v.log();
  Point dot = icon_on_screen();
  const int strip = work_area_top();
  ASSERT_GT(strip, 0);
  Screen s = screenshot();
  auto colour = [&](int x, int y) {
    const std::uint8_t* p = s.at(x, y);
    return testing::Colour{p[0], p[1], p[2]};
  };
  // The panel's ground: the commonest colour of its strip.
  std::map<std::uint32_t, int> counts;
  for (int y = 0; y < strip; ++y)
    for (int x = 0; x < s.width; ++x) {
      const std::uint8_t* p = s.at(x, y);
      ++counts[(std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]];
    }
  auto commonest = std::max_element(counts.begin(), counts.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; })->first;
  const testing::Colour ground{std::uint8_t(commonest >> 16), std::uint8_t(commonest >> 8), std::uint8_t(commonest)};
  const bool light = testing::relative_luminance(ground) > 0.5;
  std::string png = screenshot_dir() + (light ? "/tray-icon-light.png" : "/tray-icon-dark.png");
  save_crop(png, std::max(0, dot.x - 40), 0, 120, strip, 4);
  std::printf("the icon on a %s panel: %s\n", light ? "light" : "dark", png.c_str());

  // The icon's box: what differs from the ground round the dot (a row that
  // differs all along is the panel's border).
  int x0 = s.width, y0 = strip, x1 = -1, y1 = -1;
  const int left = std::max(0, dot.x - 30), right = std::min(s.width, dot.x + 40);
  for (int y = 0; y < strip; ++y) {
    std::vector<int> differ;
    for (int x = left; x < right; ++x)
      if (testing::contrast_ratio(colour(x, y), ground) > 1.15) differ.push_back(x);
    if (differ.empty() || differ.size() * 2 > std::size_t(right - left)) continue;
    x0 = std::min(x0, differ.front()), x1 = std::max(x1, differ.back());
    y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  ASSERT_GT(x1 - x0, 10) << "the icon cannot be told from the panel at " << dot.x << "," << dot.y;
  const double cx = (x0 + x1 + 1) / 2.0, cy = (y0 + y1 + 1) / 2.0, radius = (x1 - x0 + 1) / 2.0;
  EXPECT_NEAR(y1 - y0, x1 - x0, 2);  // round
  // Along rays from the centre, away from the dot (about ten o'clock): the
  // best contrast in the outline's band and in the disc.
  auto best = [&](double degrees, double from, double to) {
    double a = degrees * std::numbers::pi / 180, most = 1;
    for (double r = from; r <= to; r += 0.25) {
      int x = int(std::floor(cx + r * std::cos(a))), y = int(std::floor(cy - r * std::sin(a)));
      if (x >= 0 && y >= 0 && x < s.width && y < s.height) most = std::max(most, testing::contrast_ratio(colour(x, y), ground));
    }
    return most;
  };
  for (int degrees = 0; degrees < 360; degrees += 10) {
    if (std::abs(degrees - 145) <= 50) continue;
    EXPECT_GE(best(degrees, 0.6 * radius, radius), 3.0) << "the outline at " << degrees << " degrees";
    EXPECT_GE(best(degrees, 0, 0.52 * radius), 3.0) << "the disc at " << degrees << " degrees";
  }
}

// Last: the tray plugin restarts once; a second crash within a minute would
// stop the panel's plugins.
TEST_F(TrayCase, ItemRegistersAgainWhenTheTrayComesBack) {
  ASSERT_TRUE(onboarding::mark_onboarded(config::Settings::resolve()));
  Velmoa v(log("velmoa.log"));
  ASSERT_TRUE(eventually([&] { return v.registered(); })) << v.log();
  auto watcher = name_owner("org.kde.StatusNotifierWatcher");
  ASSERT_TRUE(watcher);
  GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", g_variant_new("(s)", watcher->c_str()), "(u)");
  ASSERT_TRUE(r);
  guint32 plugin = 0;
  g_variant_get(r, "(u)", &plugin);
  g_variant_unref(r);
  // The desktop of this test started the plugin (a child of its panel).
  ASSERT_EQ(kill(static_cast<pid_t>(plugin), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] {
    auto now = name_owner("org.kde.StatusNotifierWatcher");
    return now && *now != *watcher;
  }));
  EXPECT_TRUE(eventually([&] { return v.registered(); })) << v.log();
  (void)icon_on_screen();
}

// The web view's helper processes under the program (its page process and
// network process), by name.
std::vector<std::string> web_helpers(pid_t root) {
  auto procs = testing::process_table();
  std::vector<std::string> out;
  for (const auto& [pid, info] : procs) {
    bool under = false;
    for (pid_t p = info.parent; p > 1 && !under; p = procs.count(p) ? procs[p].parent : 0) under = p == root;
    if (under && info.state != 'Z' && info.name.starts_with("WebKit")) out.push_back(info.name);
  }
  return out;
}

// A panel left hidden past the while holds neither a page process nor a
// network process: the program runs alone. Its next showing loads the page
// again and paints the same start screen as a showing before.
TEST_F(TrayCase, APanelHiddenPastTheWhileHoldsNoPageProcessAndShowsItsPageAgain) {
  ASSERT_TRUE(onboarding::mark_onboarded(config::Settings::resolve()));
  setenv("VELMOA_RELEASE_HIDDEN_PAGE_MS", "2000", 1);
  Velmoa v(log("velmoa.log"));
  unsetenv("VELMOA_RELEASE_HIDDEN_PAGE_MS");
  ASSERT_TRUE(eventually([&] { return v.registered(); })) << v.log();
  auto toggle = [&] {
    return call_ok(v.item_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                   g_variant_new("(ii)", 0, 0));
  };
  // The panel hidden from the start: its page goes after the while.
  ASSERT_TRUE(eventually([&] { return web_helpers(v.pid()).empty(); }, 120s)) << v.log();

  // A showing's start screen once it holds still, and how much of the
  // panel's box it paints over the screen without it.
  struct Shown {
    Screen screen;
    int painted = 0;
    int x = 0, y = 0;
  };
  auto show = [&](Shown& out) {
    Screen hidden = screenshot();
    ASSERT_TRUE(toggle());
    unsigned long xid = 0;
    ASSERT_TRUE(eventually([&] { return (xid = visible_panel(v.pid())) != 0; })) << v.log();
    std::string geo = run_command("xdotool getwindowgeometry --shell " + std::to_string(xid) + " 2>/dev/null");
    ASSERT_NE(geo.find("X="), std::string::npos) << geo;
    std::sscanf(geo.substr(geo.find("X=")).c_str(), "X=%d\nY=%d", &out.x, &out.y);
    auto box = [&](const Screen& a, const Screen& b) {
      return changed_pixels(a, b, out.x, out.y, out.x + 460, out.y + 640);
    };
    // The start screen's Begin button, the last of its entrance: its violet
    // in the middle of it.
    auto begin_shown = [&](const Screen& s) {
      if (s.width < out.x + 200 || s.height < out.y + 465) return false;
      int sum[3] = {0, 0, 0};
      for (int y = out.y + 455; y < out.y + 465; ++y)
        for (int x = out.x + 180; x < out.x + 200; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += s.at(x, y)[c];
      const int violet[3] = {100, 52, 150};
      for (int c = 0; c < 3; ++c)
        if (std::abs(sum[c] / 200 - violet[c]) > 20) return false;
      return true;
    };
    // Painted, and its entrance over (the field keeps moving a little).
    ASSERT_TRUE(eventually([&] {
      Screen a = screenshot();
      out.screen = screenshot();
      out.painted = box(hidden, out.screen);
      return out.painted > 460 * 640 / 2 && begin_shown(out.screen) && box(a, out.screen) < 460 * 640 / 8;
    })) << "the page was not painted: " << out.painted << " pixels\n" << v.log();
  };
  // The panel's mean colour, channel by channel.
  auto mean_colour = [](const Shown& s) {
    std::array<double, 3> sum{};
    for (int y = s.y; y < s.y + 640; ++y)
      for (int x = s.x; x < s.x + 460; ++x)
        for (int c = 0; c < 3; ++c) sum[c] += s.screen.at(x, y)[c];
    for (double& c : sum) c /= 460.0 * 640.0;
    return sum;
  };
  Shown first, again;
  show(first);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(web_helpers(v.pid()).empty());
  ASSERT_TRUE(toggle());
  ASSERT_TRUE(eventually([&] { return !v.panel_visible(); }));
  ASSERT_TRUE(eventually([&] { return web_helpers(v.pid()).empty(); }, 120s)) << v.log();

  show(again);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(web_helpers(v.pid()).empty());
  ASSERT_EQ(again.x, first.x);
  ASSERT_EQ(again.y, first.y);
  // The same start screen: as much of the panel painted, in the same colours.
  EXPECT_GT(again.painted, first.painted * 9 / 10);
  auto was = mean_colour(first), is = mean_colour(again);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(is[c], was[c], 12) << "channel " << c;
  EXPECT_FALSE(v.exited()) << v.log();
}

}  // namespace
}  // namespace velmoa

using namespace std::chrono_literals;

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A desktop without a tray cannot run these cases: reported as skipped.
  using velmoa::testing::desktop::eventually, velmoa::testing::desktop::name_owner;
  if (!eventually([] { return name_owner("org.kde.StatusNotifierWatcher").has_value(); }, 30s)) {
    std::fprintf(stderr, "no StatusNotifierWatcher on the session bus: this desktop has no tray\n");
    return 77;
  }
  return RUN_ALL_TESTS();
}
