// The working-pattern signals read from a real X server and sound server:
// idle time, key presses, the frontmost application, the microphone.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>

#include "desktop_io.h"
#include "platform/linux/pulse_microphone.h"
#include "platform/linux/x11/x11_signals.h"

namespace velmoa {
namespace {

using namespace std::chrono_literals;
using platform::linux_impl::PulseMicrophone;
using platform::linux_impl::X11FrontmostApp;
using platform::linux_impl::X11InputActivity;
using testing::eventually;
using testing::run;

TEST(Signals, IdleSecondsGrowAndResetWithInput) {
  // Uses the default X display.
  X11InputActivity input;
  ASSERT_TRUE(run({"xdotool", "mousemove", "10", "10"}));
  // Wait for at least 2 s of idle, so the next move can show a drop. For example, with before =
  // 2.3, the idle time must fall below 1.3.
  ASSERT_TRUE(eventually([&] { return input.seconds_since_last_input() >= 2.0; }));
  double before = input.seconds_since_last_input().value_or(0);
  ASSERT_TRUE(run({"xdotool", "mousemove", "300", "200"}));
  EXPECT_TRUE(eventually([&] { return input.seconds_since_last_input() < before - 1.0; }));
}

TEST(Signals, KeyCounterCountsEveryKeyPressOnce) {
  X11InputActivity input;
  // Key presses are counted only once the counter reports it is running. Keys sent earlier could
  // be missed.
  ASSERT_TRUE(eventually([&] { return input.counting_keys(); }));
  auto keys = [&] { return input.key_down_count().value_or(0); };
  ASSERT_TRUE(input.key_down_count());
  // Counts are compared as differences from here, so presses made before the test do not matter.
  std::uint32_t start = keys();
  ASSERT_TRUE(run({"xdotool", "key", "a", "b", "c"}));
  ASSERT_TRUE(eventually([&] { return keys() - start >= 3; }));
  ASSERT_TRUE(run({"xdotool", "key", "shift+d"}));  // two presses: the modifier and the key
  ASSERT_TRUE(eventually([&] { return keys() - start >= 5; }));
  // Exactly 5 after reaching at least 5: each press counted once and no release counted.
  EXPECT_EQ(keys() - start, 5u);
}

// A top-level window of the test's own with the given properties.
class Window {
 public:
  // Creates a 200 by 150 top-level window on the root and sets its properties before mapping.
  // WM_CLASS is written as given, with its embedded NULs. The application id and _NET_WM_PID are
  // set only when app_id is non-empty and pid is non-zero.
  Window(xcb_connection_t* c, const std::string& wm_class, const std::string& app_id, std::uint32_t pid) : c_(c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    id_ = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id_, screen->root, 0, 0, 200, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
    if (!app_id.empty())
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, atom("_GTK_APPLICATION_ID"), atom("UTF8_STRING"), 8,
                          static_cast<std::uint32_t>(app_id.size()), app_id.data());
    if (pid) xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(c, id_);
    xcb_flush(c);
  }
  ~Window() {
    xcb_destroy_window(c_, id_);
    xcb_flush(c_);
  }
  // Asks the window manager to focus it and waits until it has.
  bool activate() const { return run({"xdotool", "windowactivate", "--sync", std::to_string(id_)}); }

 private:
  // Interns the name, creating the atom if needed. If there is no reply, it returns XCB_NONE.
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                    nullptr);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    free(r);
    return a;
  }
  xcb_connection_t* c_;
  xcb_window_t id_ = 0;
};

TEST(Signals, FrontmostApplicationFollowsTheFocus) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  {
    using namespace std::string_literals;
    // The s suffix makes a std::string that keeps the embedded NULs, so WM_CLASS gets both its
    // instance and class parts.
    Window alpha(c, "alpha\0Alpha\0"s, "", 0);
    Window beta(c, "beta\0Beta\0"s, "org.example.Beta", 0);
    // Carries this test process's pid, so it counts as a window of this program.
    Window ours(c, "velmoa\0Velmoa\0"s, "", static_cast<std::uint32_t>(getpid()));
    X11FrontmostApp front;

    ASSERT_TRUE(alpha.activate());
    EXPECT_EQ(front.identifier(), "Alpha");  // the class part of WM_CLASS
    ASSERT_TRUE(beta.activate());
    EXPECT_EQ(front.identifier(), "org.example.Beta");  // the application id comes first
    ASSERT_TRUE(ours.activate());
    EXPECT_EQ(front.identifier(), std::nullopt);  // a window of this program is none
    ASSERT_TRUE(alpha.activate());
    EXPECT_EQ(front.identifier(), "Alpha");
  }
  xcb_disconnect(c);
}

// A sound server of the test's own with a sink and a recording source, "mic", as the default.
struct SoundServer {
  testing::TempDir dir;
  // The socket path that the server script's native protocol module listens on.
  std::string address = "unix:" + (dir / "native").string();
  std::optional<testing::Child> daemon;

  SoundServer() {
    // Anonymous auth lets pactl and parecord connect without a cookie. The null sink "speakers"
    // brings a "speakers.monitor" source along with it. "mic" is made the default source.
    dir.write("server.pa", "load-module module-native-protocol-unix socket=" + (dir / "native").string() +
                               " auth-anonymous=1\n"
                               "load-module module-null-sink sink_name=speakers\n"
                               "load-module module-null-source source_name=mic\n"
                               "set-default-source mic\n");
    std::filesystem::create_directories(dir / "run");
    // -n skips the default script, --daemonize=no keeps it a child of the test, and
    // --exit-idle-time=-1 keeps it running while idle. HOME and XDG_RUNTIME_DIR point into the
    // temp dir, and PULSE_SERVER is given no value.
    daemon.emplace(std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                            "--disable-shm=yes", "--log-target=stderr",
                                            "-F", (dir / "server.pa").string()},
                   dir / "pulse.log",
                   std::map<std::string, std::optional<std::string>>{{"HOME", dir.path().string()},
                                                                     {"XDG_RUNTIME_DIR", (dir / "run").string()},
                                                                     {"PULSE_SERVER", std::nullopt}});
  }
  bool up() const {
    return eventually([&] { return run({"pactl", "--server=" + address, "info"}); });
  }
  std::string sources() const { return testing::capture({"pactl", "--server=" + address, "list", "sources", "short"}); }
  // The last column of the source's line: its state.
  std::string state_of(const std::string& source) const {
    std::string all = sources();
    std::size_t at = all.find("\t" + source + "\t");
    if (at == std::string::npos) return "";
    std::string line = all.substr(at, all.find('\n', at) - at);
    return line.substr(line.rfind('\t') + 1);
  }
  // Records raw into /dev/null while the returned Child exists; the tests drop it to stop
  // recording.
  testing::Child record(const std::string& source) const {
    return testing::Child({"parecord", "--server=" + address, "--device=" + source, "--raw", "/dev/null"},
                          dir / ("parecord-" + source + ".log"));
  }
};

TEST(Signals, MicrophoneIsInUseWhileSomethingRecordsFromTheDefaultSource) {
  SoundServer sound;
  ASSERT_TRUE(sound.up()) << sound.daemon->output();
  PulseMicrophone mic(sound.address);
  EXPECT_FALSE(mic.in_use());
  {
    auto recorder = sound.record("mic");
    EXPECT_TRUE(eventually([&] { return mic.in_use(); }));
  }
  EXPECT_TRUE(eventually([&] { return !mic.in_use(); }));

  // Recording what goes to the speakers is no meeting, even from the default source.
  ASSERT_TRUE(run({"pactl", "--server=" + sound.address, "set-default-source", "speakers.monitor"}));
  auto recorder = sound.record("speakers.monitor");
  // Waits until the monitor is really being recorded, so the in_use() check below is not false
  // just because nothing records yet.
  ASSERT_TRUE(eventually([&] { return sound.state_of("speakers.monitor") == "RUNNING"; })) << sound.sources();
  EXPECT_FALSE(mic.in_use());
}

TEST(Signals, WithoutAServerNothingIsKnownAndThatIsSaidOnce) {
  ::testing::internal::CaptureStderr();
  {
    // Display :4242 and this socket path have no server behind them.
    X11InputActivity input(":4242");
    X11FrontmostApp front(":4242");
    PulseMicrophone mic("unix:/nonexistent/native");
    // Two rounds: the second must fail in the same way without logging again.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(input.seconds_since_last_input(), std::nullopt);
      EXPECT_EQ(input.key_down_count(), std::nullopt);
      EXPECT_EQ(front.identifier(), std::nullopt);
      EXPECT_FALSE(mic.in_use());
    }
  }  // the key counter's thread has ended here
  std::string err = ::testing::internal::GetCapturedStderr();
  auto count = [&](const std::string& line) {
    std::size_t n = 0;
    // Each search starts one past the last match, so every occurrence is counted.
    for (std::size_t p = err.find(line); p != std::string::npos; p = err.find(line, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("idle time unavailable: cannot connect to the X display\n"), 1u) << err;
  EXPECT_EQ(count("key counter unavailable: cannot connect to the X display\n"), 1u) << err;
  EXPECT_EQ(count("frontmost application unavailable: cannot connect to the X display\n"), 1u) << err;
  // Only the prefix is matched, since the text after it is not fixed by this test.
  EXPECT_EQ(count("microphone state unavailable: "), 1u) << err;
}

}  // namespace
}  // namespace velmoa
