// The program on GNOME on Wayland, as a user meets it: the compositor's idle
// time under input and without it, the activity collector over it, the tray
// icon in the shell's top bar, the panel under the icon, above a native
// Wayland window and hidden when that window takes the focus, and the
// lines the program says once about what this desktop does not give. Keys go
// through mutter's remote desktop session, so the compositor sees them as a
// user's. The program starts once for all the cases.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/runtime.h"
#include "onboarding/onboarding.h"
#include "platform/linux/gnome/mutter_input_activity.h"
#include "platform/null/signals.h"
#include "situational/collectors.h"
#include "situational/situational_state.h"
#include "support/desktop_bus.h"
#include "support/desktop_screen.h"
#include "support/fake_clock.h"
#include "support/run_command.h"
#include "support/temp_home.h"

namespace velmoa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run_command;
using namespace testing::desktop;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Keys as the compositor's own input: a remote desktop session of mutter's.
class RemoteInput {
 public:
  RemoteInput() {
    GVariant* r = call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                       "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, "(o)");
    if (!r) return;
    const char* p = nullptr;
    g_variant_get(r, "(&o)", &p);
    path_ = p;
    g_variant_unref(r);
    started_ = session("Start", nullptr);
  }
  ~RemoteInput() {
    if (started_) session("Stop", nullptr);
  }
  bool ok() const { return started_; }
  // A press and release of one key (an evdev key code).
  void key(std::uint32_t code) {
    session("NotifyKeyboardKeycode", g_variant_new("(ub)", code, TRUE));
    session("NotifyKeyboardKeycode", g_variant_new("(ub)", code, FALSE));
  }
  // A key pressed while another is held (Alt+Tab).
  void chord(std::uint32_t held, std::uint32_t code) {
    session("NotifyKeyboardKeycode", g_variant_new("(ub)", held, TRUE));
    key(code);
    session("NotifyKeyboardKeycode", g_variant_new("(ub)", held, FALSE));
  }
  static constexpr std::uint32_t kShift = 42;  // KEY_LEFTSHIFT: types nothing
  static constexpr std::uint32_t kAlt = 56, kTab = 15;

 private:
  bool session(const char* method, GVariant* args) {
    return call_ok("org.gnome.Mutter.RemoteDesktop", path_, "org.gnome.Mutter.RemoteDesktop.Session", method, args);
  }
  std::string path_;
  bool started_ = false;
};

// Only a caller that owns the name org.gnome.Screenshot may take a
// screenshot of the screen as the shell composes it.
bool own_screenshot_name() {
  static std::atomic<int> state{0};  // 0 asked, 1 owned, 2 refused
  static guint id = 0;
  if (!id)
    id = g_bus_own_name_on_connection(
        bus(), "org.gnome.Screenshot", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) { state = 1; },
        [](GDBusConnection*, const gchar*, gpointer) { state = 2; }, nullptr, nullptr);
  return eventually([] { return state != 0; }, 60s) && state == 1;
}

fs::path shots_dir() {
  const char* d = std::getenv("VELMOA_SCREENSHOT_DIR");
  return d ? fs::path(d) : fs::temp_directory_path();
}

Screen screenshot(const std::string& name) {
  Screen s;
  if (!own_screenshot_name()) return s;
  fs::path png = shots_dir() / name;
  GVariant* r = call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                     "Screenshot", g_variant_new("(bbs)", FALSE, FALSE, png.c_str()), "(bs)");
  if (!r) return s;
  g_variant_unref(r);
  return screen_from_ppm(run_command("convert '" + png.string() + "' -depth 8 ppm:- 2>/dev/null"));
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Geometry> geometry(unsigned long window) {
  std::string out = run_command("xdotool getwindowgeometry --shell " + std::to_string(window) + " 2>/dev/null");
  Geometry g;
  int found = 0;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    found += std::sscanf(line.c_str(), "X=%d", &g.x) + std::sscanf(line.c_str(), "Y=%d", &g.y) +
             std::sscanf(line.c_str(), "WIDTH=%d", &g.width) + std::sscanf(line.c_str(), "HEIGHT=%d", &g.height);
  }
  if (found != 4) return std::nullopt;
  return g;
}

// The program as a user starts it on this desktop, onboarded (so a loss of
// focus hides the panel), once for every case.
class GnomeDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new testing::TempHome();
    ASSERT_TRUE(onboarding::mark_onboarded(config::Settings::resolve()));
    log_ = home_->root() / "velmoa.log";
    start_program();
  }
  static void TearDownTestSuite() {
    delete velmoa_;
    delete home_;
  }
  static std::string item_name() { return tray_item_name(velmoa_->pid()); }
  // The watcher lists the item by its connection and path.
  static bool registered() {
    auto owner = name_owner(item_name());
    if (!owner) return false;
    for (const auto& entry : registered_items())
      if (entry == *owner + "/StatusNotifierItem" || entry == *owner + "@/StatusNotifierItem") return true;
    return false;
  }
  static std::optional<std::string> item_text(const char* property) {
    GVariant* v = item_property(item_name(), property);
    if (!v) return std::nullopt;
    std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
    g_variant_unref(v);
    return out;
  }
  // The icon's dot on the screen now, from a screenshot saved as `name`.
  static std::optional<Point> dot_on_screen(const std::string& name) {
    std::optional<Point> dot;
    eventually(
        [&] { return (dot = find_green_dot(screenshot(name), std::max(work_area_top(), 24), 40)).has_value(); }, 60s);
    return dot;
  }
  // The picture the item serves now has the dot's green.
  static bool item_serves_the_dot() {
    GVariant* v = item_property(item_name(), "IconPixmap");
    if (!v) return false;
    bool green = false;
    GVariantIter it;
    g_variant_iter_init(&it, v);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    while (!green && g_variant_iter_next(&it, "(ii@ay)", &w, &h, &bytes)) {
      gsize n = 0;
      auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
      for (gsize i = 0; i + 3 < n && !green; i += 4)
        green = argb[i] > 200 && std::abs(argb[i + 1] - 63) < 40 && std::abs(argb[i + 2] - 221) < 40 &&
                std::abs(argb[i + 3] - 144) < 40;
      g_variant_unref(bytes);
    }
    g_variant_unref(v);
    return green;
  }
  // The shell's tray extension said it ignored a new picture of the item
  // because it was still loading one of the same size (its own debug line).
  static bool extension_ignored_a_picture(std::size_t since) {
    const char* shell_log = std::getenv("VELMOA_GNOME_SHELL_LOG");
    if (!shell_log) return false;
    std::string log = read_file(shell_log);
    return log.size() > since && log.find("Is still loading, ignoring the request", since) != std::string::npos;
  }
  static std::size_t shell_log_size() {
    const char* shell_log = std::getenv("VELMOA_GNOME_SHELL_LOG");
    return shell_log ? read_file(shell_log).size() : 0;
  }
  // The icon's dot in the top bar. The extension converts an item's picture
  // in idle turns of the shell and drops a new picture of the same size that
  // arrives meanwhile; on a busy shell the dot, half a second in, comes in
  // that time and the icon stays without it until its next change. Only when
  // the item serves the dot and the extension said it dropped a picture,
  // the program starts again (at most twice), for a first look that comes
  // when the shell is not starting up.
  static std::optional<Point> icon_on_screen(const std::string& name) {
    std::optional<Point> dot;
    for (int start = 0; start < 3; ++start) {
      if (!eventually([] { return registered(); }, 60s)) return std::nullopt;
      if ((dot = dot_on_screen(name))) return dot;
      if (!item_serves_the_dot() || !extension_ignored_a_picture(shell_log_at_start_)) return std::nullopt;
      std::fprintf(stderr, "the tray extension dropped the icon's dot while it loaded the first picture; starting "
                           "the program again\n");
      start_program();
    }
    return dot;
  }
  static void start_program() {
    delete velmoa_;
    shell_log_at_start_ = shell_log_size();
    velmoa_ = new Program({VELMOA_EXECUTABLE}, log_);
    started_ = std::chrono::steady_clock::now();
  }

  static testing::TempHome* home_;
  static Program* velmoa_;
  static fs::path log_;
  static std::chrono::steady_clock::time_point started_;
  static std::size_t shell_log_at_start_;
};
std::size_t GnomeDesktop::shell_log_at_start_ = 0;
testing::TempHome* GnomeDesktop::home_ = nullptr;
Program* GnomeDesktop::velmoa_ = nullptr;
fs::path GnomeDesktop::log_;
std::chrono::steady_clock::time_point GnomeDesktop::started_;

TEST_F(GnomeDesktop, IdleTimeFallsToZeroUnderInputAndGrowsWithout) {
  RemoteInput input;
  ASSERT_TRUE(input.ok());
  platform::linux_impl::MutterInputActivity source;
  // Typing: the compositor's idle time stays near zero.
  std::optional<double> typing;
  ASSERT_TRUE(eventually(
      [&] {
        input.key(RemoteInput::kShift);
        typing = source.seconds_since_last_input();
        return typing && *typing < 1.0;
      },
      60s))
      << (typing ? std::to_string(*typing) : "unknown");
  // Then none: it counts up.
  std::optional<double> first, later;
  ASSERT_TRUE(eventually([&] { return (first = source.seconds_since_last_input()) && *first >= 1.0; }, 60s));
  ASSERT_TRUE(eventually([&] { return (later = source.seconds_since_last_input()) && *later >= *first + 1.0; }, 60s));
  // Key presses are unknown on Wayland, said once.
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(source.key_down_count().has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "key counter unavailable: a Wayland compositor gives programs no key presses of other windows; typing is "
            "not counted\n");
}

// The activity loop over the compositor's idle time: its polls (on a clock
// of the test's, 30 s a step) find the user active and count the minutes.
TEST_F(GnomeDesktop, TheActivityCollectorCountsTheMinutesOfInput) {
  using namespace std::chrono;
  RemoteInput input;
  ASSERT_TRUE(input.ok());
  auto clock = std::make_shared<testing::FakeClock>(testing::utc_time(2026, 12, 16, 10, 0, 0));
  auto handle = std::make_shared<situational::SituationalStateHandle>(
      situational::SituationalState::make_new(clock->monotonic(), year(2026) / 12 / 16));
  host::Runtime runtime{2};
  situational::collectors::Sources sources{std::make_shared<platform::linux_impl::MutterInputActivity>(),
                                           std::make_shared<platform::null::NullMicrophone>(),
                                           std::make_shared<platform::null::NullFrontmostApp>(), clock};
  situational::collectors::start_all(runtime, handle, sources);
  ASSERT_TRUE(clock->wait_for_sleepers(5));
  for (int step = 0; step < 8; ++step) {  // four minutes
    input.key(RemoteInput::kShift);
    clock->advance(30s);
    ASSERT_TRUE(clock->wait_for_sleepers(5));
  }
  EXPECT_GE(handle->get().continuous_screen_min, 3u);
}

// A private bus on which a stand-in of the idle monitor comes and goes, as
// the compositor's does when it restarts.
class StandInMonitor {
 public:
  explicit StandInMonitor(std::string address, guint64 idle_ms) : address_(std::move(address)), idle_ms_(idle_ms) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 20s, [&] { return ready_; });
  }
  ~StandInMonitor() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() const { return owned_; }

 private:
  void serve() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.gnome.Mutter.IdleMonitor'><method name='GetIdletime'>"
        "<arg type='t' direction='out'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* inv, gpointer self) {
          g_dbus_method_invocation_return_value(inv,
                                                g_variant_new("(t)", static_cast<StandInMonitor*>(self)->idle_ms_));
        },
        nullptr, nullptr, {}};
    guint object = c ? g_dbus_connection_register_object(c, platform::linux_impl::kMutterIdleMonitorPath,
                                                         info->interfaces[0], &vtable, this, nullptr, nullptr)
                     : 0;
    GVariant* r = c ? g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", platform::linux_impl::kMutterIdleMonitorName, 0u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr)
                    : nullptr;
    if (r) {
      guint32 reply = 0;
      g_variant_get(r, "(u)", &reply);
      owned_ = reply == 1;
      g_variant_unref(r);
    }
    {
      std::lock_guard lock(mu_);
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    if (object) g_dbus_connection_unregister_object(c, object);
    if (c) {
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
    }
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::string address_;
  guint64 idle_ms_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::atomic<bool> owned_{false};
};

TEST_F(GnomeDesktop, AnIdleMonitorThatGoesAwayIsReadAgainWhenItComesBack) {
  // A bus of the test's own, stopped by its PID.
  std::string out = run_command("dbus-daemon --session --fork --print-address=1 --print-pid=1");
  std::istringstream lines(out);
  std::string address;
  pid_t daemon = 0;
  std::getline(lines, address);
  lines >> daemon;
  ASSERT_FALSE(address.empty());
  ASSERT_GT(daemon, 0);
  struct Stop {
    pid_t pid;
    ~Stop() { kill(pid, SIGTERM); }
  } stop{daemon};
  GDBusConnection* reader = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(reader, nullptr);
  platform::linux_impl::MutterInputActivity source(reader);
  g_object_unref(reader);

  ::testing::internal::CaptureStderr();
  {
    StandInMonitor first(address, 4000);
    ASSERT_TRUE(first.owned());
    EXPECT_EQ(source.seconds_since_last_input(), std::optional<double>(4.0));
  }
  // Gone: unknown, said once however often it is read.
  EXPECT_TRUE(eventually([&] { return !source.seconds_since_last_input().has_value(); }, 60s));
  EXPECT_FALSE(source.seconds_since_last_input().has_value());
  {
    StandInMonitor back(address, 7000);
    ASSERT_TRUE(back.owned());
    EXPECT_EQ(source.seconds_since_last_input(), std::optional<double>(7.0));
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "idle time unavailable: GNOME's idle monitor does not answer on the session bus; the time at the screen is "
            "unknown until it does\n");
}

TEST_F(GnomeDesktop, TheTrayIconRegistersWithTheExtensionAndDescribesItself) {
  ASSERT_TRUE(eventually([] { return registered(); }, 60s)) << velmoa_->log();
  EXPECT_EQ(item_text("IconAccessibleDesc"), std::optional<std::string>("Velmoa"));
  EXPECT_EQ(item_text("AttentionAccessibleDesc"), std::optional<std::string>("Velmoa, a reminder waits"));
  auto dot = icon_on_screen("gnome-icon.png");
  ASSERT_TRUE(dot.has_value()) << "no icon in the top bar";
  EXPECT_GT(dot->x, 640);  // at the right, beside the system menu
  // The shell read every property the extension asks for.
  if (const char* shell_log = std::getenv("VELMOA_GNOME_SHELL_LOG")) {
    EXPECT_EQ(read_file(shell_log).find("AccessibleDesc", shell_log_at_start_), std::string::npos)
        << read_file(shell_log);
  }
}

// The panel as the extension shows it: its activation of the item (what it
// sends on a double click on the icon) with the place of the click.
TEST_F(GnomeDesktop, ThePanelShowsUnderTheIconStaysAboveAndHidesWhenANativeWindowTakesTheFocus) {
  ASSERT_TRUE(eventually([] { return registered(); }, 60s)) << velmoa_->log();
  RemoteInput input;
  ASSERT_TRUE(input.ok());
  input.key(RemoteInput::kShift);  // the session's keyboard, for the windows' focus
  // A native Wayland window fills the work area and has the focus.
  fs::path fill_log = home_->root() / "fill.log";
  Program fill({VELMOA_NATIVE_WINDOW}, fill_log, {"GDK_BACKEND=wayland"});
  ASSERT_TRUE(eventually([&] { return read_file(fill_log).find("focused") != std::string::npos; }, 60s))
      << read_file(fill_log);
  ASSERT_NE(read_file(fill_log).find("backend wayland"), std::string::npos);
  auto dot = icon_on_screen("gnome-desktop.png");
  ASSERT_TRUE(dot.has_value());

  ASSERT_TRUE(call_ok(item_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                      g_variant_new("(ii)", dot->x, dot->y)));
  unsigned long panel = 0;
  ASSERT_TRUE(eventually([&] { return (panel = visible_panel(velmoa_->pid())) != 0; }, 60s)) << velmoa_->log();
  const int top = work_area_top();
  std::optional<Geometry> g;
  const int want_x = std::min(dot->x - 230, 1280 - 460 - 8);
  EXPECT_TRUE(eventually([&] { return (g = geometry(panel)) && std::abs(g->x - want_x) <= 1 && g->y == top + 4; }, 60s))
      << (g ? std::to_string(g->x) + "," + std::to_string(g->y) : "no geometry") << " want " << want_x << ","
      << top + 4;
  std::string state = run_command("xprop -id " + std::to_string(panel) + " _NET_WM_STATE WM_CLASS 2>/dev/null");
  for (const char* s : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                        "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_FOCUSED", "\"com.velmoa.breathing\""})
    EXPECT_NE(state.find(s), std::string::npos) << s << " in " << state;

  // Above the native window, whose colour shows inside the panel only at its
  // rounded corners, and its page painted (its light text).
  Screen shown;
  auto inside = [&](auto pixel_counts) {
    int n = 0;
    for (int y = g->y; y < std::min(shown.height, g->y + g->height); ++y)
      for (int x = g->x; x < std::min(shown.width, g->x + g->width); ++x)
        if (pixel_counts(shown.at(x, y))) ++n;
    return n;
  };
  ASSERT_TRUE(g.has_value());
  EXPECT_TRUE(eventually(
      [&] {
        shown = screenshot("gnome-panel.png");
        if (shown.empty()) return false;
        int native = inside([](const std::uint8_t* c) { return c[0] > 200 && c[1] < 60 && c[2] > 200; });
        int light = inside([](const std::uint8_t* c) { return c[0] > 220 && c[1] > 220 && c[2] > 220; });
        return native < 500 && light > 100;
      },
      60s));

  // Alt+Tab gives the focus back to the native window (the panel is not
  // among the windows it switches between): the panel hides.
  const int focused_before = count_of(read_file(fill_log), "focused");
  input.chord(RemoteInput::kAlt, RemoteInput::kTab);
  EXPECT_TRUE(eventually([&] { return count_of(read_file(fill_log), "focused") > focused_before; }, 60s))
      << read_file(fill_log);
  EXPECT_TRUE(eventually([&] { return visible_panel(velmoa_->pid()) == 0; }, 60s));
}

TEST_F(GnomeDesktop, TheProgramSaysOnceWhatThisDesktopDoesNotGive) {
  // The application and typing collectors say so at their first polls (30 s
  // and 60 s after the start).
  const std::string frontmost =
      "frontmost application unavailable: GNOME on Wayland tells programs no focused window; application switches "
      "are not counted\n";
  const std::string keys =
      "key counter unavailable: a Wayland compositor gives programs no key presses of other windows; typing is not "
      "counted\n";
  ASSERT_TRUE(eventually(
      [&] {
        std::string log = velmoa_->log();
        return log.find(frontmost) != std::string::npos && log.find(keys) != std::string::npos;
      },
      150s))
      << velmoa_->log();
  std::string log = velmoa_->log();
  EXPECT_EQ(count_of(log, frontmost), 1);
  EXPECT_EQ(count_of(log, keys), 1);
  // No portal runs on this test desktop; GNOME 43's own has no GlobalShortcuts interface.
  EXPECT_EQ(count_of(log,
                     "global-shortcut register failed: no desktop portal answers on the session bus "
                     "(org.freedesktop.portal.Desktop)\n"),
            1);
  EXPECT_EQ(count_of(log, "global-shortcut register failed"), 1);
  EXPECT_EQ(log.find("idle time unavailable"), std::string::npos) << log;
  EXPECT_EQ(log.find("no system tray"), std::string::npos) << log;
}

// Stock GNOME: no tray at all. The program says so once and stays
// reachable by a second start, which shows its panel.
TEST_F(GnomeDesktop, WithoutATrayASecondStartShowsThePanel) {
  GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                     g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), "(b)");
  ASSERT_NE(r, nullptr);
  gboolean tray = FALSE;
  g_variant_get(r, "(b)", &tray);
  g_variant_unref(r);
  if (tray) GTEST_SKIP() << "this desktop has a tray";
  const std::string line = "no system tray is running: the tray icon appears once one starts\n";
  ASSERT_TRUE(eventually([&] { return velmoa_->log().find(line) != std::string::npos; }, 60s)) << velmoa_->log();
  ASSERT_EQ(visible_panel(velmoa_->pid()), 0u);
  Program second({VELMOA_EXECUTABLE}, home_->root() / "second.log");
  EXPECT_TRUE(eventually([&] { return second.exited(); }, 60s));
  EXPECT_TRUE(eventually([&] { return visible_panel(velmoa_->pid()) != 0; }, 60s)) << velmoa_->log();
  EXPECT_EQ(count_of(velmoa_->log(), line), 1);
}

}  // namespace
}  // namespace velmoa
