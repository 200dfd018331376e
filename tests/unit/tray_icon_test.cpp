// The tray icon: its pictures, the menu's handler, the icon's events, the
// attention animation and the reopen request.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <numbers>
#include <thread>

#include "main/startup.h"
#include "main/tray_menu.h"
#include "panel/panel.h"
#include "panel/panel_state.h"
#include "platform/clock.h"
#include "platform/linux/status_notifier_item.h"
#include "reminder/reminder_state.h"
#include "support/contrast.h"
#include "support/headless_app.h"
#include "support/icon_dot.h"
#include "support/recording_notifier.h"
#include "support/recording_tray_overlay.h"
#include "support/recording_windows.h"
#include "support/temp_home.h"
#include "support/test_backend.h"
#include "tray_look/icon.h"
#include "tray_look/tray_look.h"
#include "tray_look/tray_state.h"

namespace velmoa {
namespace {

using platform::OverlayLook;
using Kind = platform::OverlayLook::Kind;

// The grounds of the test desktop's top panel in its light and dark themes,
// as the screen shows them.
constexpr testing::Colour kLightPanel{246, 245, 244};
constexpr testing::Colour kDarkPanel{53, 53, 53};

// Field order matches the bytes of one pixel in IconPixmap::argb: alpha, red, green, blue.
struct Pixel {
  std::uint8_t a, r, g, b;
};
// Each row holds width pixels of 4 bytes, so the pixel at (x, y) starts at (y * width + x) * 4;
// for (11, 11) in a 22-wide picture that is byte 1012. Bounds are not checked here.
Pixel at(const platform::IconPixmap& img, int x, int y) {
  const std::uint8_t* p = &img.argb[(static_cast<std::size_t>(y) * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// The dot of exactly the colour in one of the icon's pictures.
testing::IconDot find_colour(const platform::IconPixmap& img, tray_look::Rgb c) {
  return testing::find_icon_dot(img.argb, img.width, c.r, c.g, c.b);
}

// Each frame turns the dot 15 degrees clockwise from the normal 145, and angles are counted
// anticlockwise from the right. So 24 frames make one full turn: frame 6 gives 145 - 90 = 55,
// frame 12 gives 145 - 180 = -35, that is 325, and frame 18 gives 235.
TEST(TrayIconPicture, DotHasTheLooksColourAndAngleAtBothSizes) {
  struct Case {
    OverlayLook look;
    tray_look::Rgb colour;
    double angle;
  };
  const Case cases[] = {
      {{Kind::Normal, 0}, tray_look::kNormalDot, 145},
      {{Kind::Attention, 0}, tray_look::kAttentionDot, 145},
      {{Kind::Frame, 6}, tray_look::kNormalDot, 55},    // about one o'clock
      {{Kind::Frame, 12}, tray_look::kNormalDot, 325},  // about four
      {{Kind::Frame, 18}, tray_look::kNormalDot, 235},  // about seven
  };
  for (const auto& c : cases)
    for (int size : {22, 44}) {
      SCOPED_TRACE("frame " + std::to_string(c.look.frame) + " at " + std::to_string(size));
      auto img = tray_look::draw_icon(c.look, size);
      ASSERT_EQ(img.width, size);
      ASSERT_EQ(img.argb.size(), std::size_t(size * size * 4));
      testing::IconDot dot = find_colour(img, c.colour);
      // A dot about 5 points across.
      EXPECT_GT(dot.pixels, size * size / 60);
      EXPECT_NEAR(dot.angle, c.angle, 4);
      // The other look's colour is nowhere.
      tray_look::Rgb other = c.colour == tray_look::kNormalDot ? tray_look::kAttentionDot : tray_look::kNormalDot;
      EXPECT_EQ(find_colour(img, other).pixels, 0);
    }
  // Frame 0 is the normal look, byte for byte.
  EXPECT_EQ(tray_look::draw_icon(OverlayLook{Kind::Frame, 0}, 22).argb,
            tray_look::draw_icon(OverlayLook{Kind::Normal, 0}, 22).argb);
}

TEST(TrayIconPicture, LightShapesOnTransparencyInNetworkByteOrder) {
  // With no look there is no dot, only the outline and the centre disc.
  auto img = tray_look::draw_icon(std::nullopt, 22);
  EXPECT_EQ(at(img, 0, 0).a, 0);    // a corner: transparent
  EXPECT_EQ(at(img, 11, 11).a, 255);  // the centre disc
  EXPECT_EQ(at(img, 11, 11).r, tray_look::kIconColour.r);
  EXPECT_EQ(at(img, 11, 4).a, 0);     // between the disc and the outline
  EXPECT_GT(at(img, 20, 11).a, 128);  // the outline, at the right
  EXPECT_EQ(find_colour(img, tray_look::kNormalDot).pixels, 0);
  // The dot's centre pixel: alpha first, then red, green, blue.
  auto normal = tray_look::draw_icon(OverlayLook{Kind::Normal, 0}, 22);
  double a = 145 * std::numbers::pi / 180;
  // The dot's centre lies 9.1 points from the centre at 145 degrees. With cos -0.819 and sin 0.574
  // that is x = 3.55 and y = 5.78, truncated to pixel (3, 5); screen y grows downward, hence the
  // minus.
  Pixel p = at(normal, int(11 + 9.1 * std::cos(a)), int(11 - 9.1 * std::sin(a)));
  EXPECT_EQ(std::vector<int>({p.a, p.r, p.g, p.b}), std::vector<int>({255, 63, 221, 144}));
}

// Laid over a panel's ground, the outline and the disc stand out from it by
// a contrast ratio of 3:1 or more all round (away from the dot), on light and
// dark panels alike: along each ray from the centre some pixel of the
// outline's band, and some of the disc, reaches it.
TEST(TrayIconPicture, OutlineAndDiscReadOnLightAndDarkPanels) {
  struct Ground {
    const char* name;
    testing::Colour colour;
  };
  const Ground grounds[] = {
      {"the light panel of the test desktop", kLightPanel},
      {"the dark panel of the test desktop", kDarkPanel},
      {"white", {255, 255, 255}},
      {"black", {0, 0, 0}},
  };
  // Both the plain icon and the one with the normal dot are checked, at both sizes, against all
  // four grounds.
  for (const auto& look : {std::optional<OverlayLook>{}, std::optional<OverlayLook>{OverlayLook{Kind::Normal, 0}}})
    for (int size : {22, 44})
      for (const auto& ground : grounds) {
        SCOPED_TRACE(std::string(ground.name) + " at " + std::to_string(size) + (look ? " with the dot" : ""));
        auto img = tray_look::draw_icon(look, size);
        // Points are given in the 22-point square and scaled, so a 44-pixel picture is sampled at
        // the same places.
        const double scale = size / 22.0;
        // The pixel at a point of the 22-point square, over the ground.
        auto seen = [&](double x, double y) {
          Pixel p = at(img, std::clamp(int(x * scale), 0, size - 1), std::clamp(int(y * scale), 0, size - 1));
          // Composites the pixel over the ground with straight alpha and rounds: a channel of 255
          // at alpha 128 over a ground of 0 gives round(255 * 128 / 255) = 128.
          auto over = [&](std::uint8_t c, std::uint8_t g) { return std::uint8_t(std::lround((c * p.a + g * (255 - p.a)) / 255.0)); };
          return testing::Colour{over(p.r, ground.colour.r), over(p.g, ground.colour.g), over(p.b, ground.colour.b)};
        };
        auto best = [&](int degrees, double from, double to) {
          // Starts at 1, the ratio of a colour against itself, then samples the ray every quarter
          // point from from to to and keeps the highest contrast found.
          double a = degrees * std::numbers::pi / 180, most = 1;
          for (double r = from; r <= to; r += 0.25)
            most = std::max(most, testing::contrast_ratio(seen(11 + r * std::cos(a), 11 - r * std::sin(a)), ground.colour));
          return most;
        };
        for (int degrees = 0; degrees < 360; degrees += 10) {
          // Rays from 95 to 195 degrees pass through or beside the dot at 145 and are skipped.
          if (std::abs(degrees - 145) <= 50) continue;  // the dot
          // The outline band is sampled at radii 7 to 11 and the disc at 0 to 5.6, in 22-point
          // units.
          EXPECT_GE(best(degrees, 7, 11), 3.0) << "the outline at " << degrees << " degrees";
          EXPECT_GE(best(degrees, 0, 5.6), 3.0) << "the disc at " << degrees << " degrees";
        }
      }
}

// The rectangle is 22 times the scale wide, centred on the point's x, and runs from the top down
// to the work area's top: 100 - 11 = 89 at scale 1, 1400 - 22 = 1378 at scale 2. With a work area
// starting at 0 the height falls back to 24 points. x is not clamped, so 5 gives -6, and the
// point's y, 10, shows in no result.
TEST(TrayIconRect, CentredOnThePointDownToThePanelsEdge) {
  using platform::linux_impl::icon_rect_at;
  struct Case {
    int x, work_top;
    double scale;
    platform::IconRect rect;
  };
  const Case cases[] = {
      {100, 26, 1, {89, 0, 22, 26}},
      {1400, 60, 2, {1378, 0, 44, 60}},
      {5, 0, 1, {-6, 0, 22, 24}},  // nothing reserved at the top: a 24-point bar
  };
  for (const auto& c : cases) {
    auto r = icon_rect_at({c.x, 10}, c.work_top, c.scale);
    EXPECT_EQ(std::vector<double>({r.x, r.y, r.width, r.height}),
              std::vector<double>({c.rect.x, c.rect.y, c.rect.width, c.rect.height}));
  }
}

// A tray that keeps what it was given.
struct FakeIcon : platform::TrayIcon {
  // Keeps the definition so tests can call its on_icon and on_menu handlers directly, and logs
  // each call as text, writing a look as its kind's integer value and frame.
  platform::TrayIconDefinition definition;
  std::vector<std::string> calls;
  void show(const OverlayLook& look) override {
    calls.push_back("look " + std::to_string(int(look.kind)) + "/" + std::to_string(look.frame));
  }
  void set_visible(bool v) override { calls.push_back(v ? "visible" : "invisible"); }
};
struct FakeTray : platform::TrayIcons {
  // std::less<> lets find() look up a string_view without building a string; building a second
  // icon with the same id replaces the first.
  std::map<std::string, std::shared_ptr<FakeIcon>, std::less<>> icons;
  Result<std::shared_ptr<platform::TrayIcon>> build(platform::TrayIconDefinition definition) override {
    auto icon = std::make_shared<FakeIcon>();
    icon->definition = std::move(definition);
    icons[icon->definition.id] = icon;
    return std::shared_ptr<platform::TrayIcon>(icon);
  }
  std::shared_ptr<platform::TrayIcon> find(std::string_view id) const override {
    auto it = icons.find(id);
    return it == icons.end() ? nullptr : it->second;
  }
};

struct TrayFixture : ::testing::Test {
  testing::TempHome home;
  std::shared_ptr<testing::TestBackend> backend = std::make_shared<testing::TestBackend>();
  std::shared_ptr<testing::RecordingWindows> windows = std::make_shared<testing::RecordingWindows>();
  std::shared_ptr<testing::RecordingPanelWindow> main =
      std::make_shared<testing::RecordingPanelWindow>(460, 640);
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  // Left null, no Clock is provided and the app keeps its default; a derived fixture can set it in
  // its constructor, before SetUp reads it.
  std::shared_ptr<platform::Clock> clock;  // none: the system's
  std::optional<host::App> app_;

  // The main window and its monitor are registered before assembly, the facilities lambda hands
  // the fakes to the builder, and the panel is wired before the tray icon is built from the
  // assembled app.
  void SetUp() override {
    windows->add("main", main);
    main->set_monitor(platform::Monitor{1, 1280});
    main::startup::Platform p;
    p.backend = backend;
    p.provide_facilities = [this](host::Builder& b) {
      b.provide<platform::Windows>(windows);
      b.provide<platform::TrayIcons>(tray);
      b.provide<platform::Notifier>(std::make_shared<testing::RecordingNotifier>());
      if (clock) b.provide<platform::Clock>(clock);
    };
    app_ = main::startup::assemble(p);
    panel::setup_panel(app(), main::startup::panel_wiring(app()));
    ASSERT_TRUE(main::tray_menu::build_tray_icon(app(), tray));
  }
  host::App& app() { return *app_; }
  FakeIcon& icon() { return *tray->icons.at("tray"); }
  // The panel shows once the pause before showing is over.
  bool shown() { return testing::drain_until(*backend, [this] { return main->is_visible(); }); }
  // The kind stays at its default; the hover case below changes it to Move.
  platform::TrayIconEvent click(platform::TrayIconEvent::Button button, double x) {
    platform::TrayIconEvent ev;
    ev.button = button;
    ev.rect = {x, 0, 22, 26};
    return ev;
  }
};

TEST_F(TrayFixture, IconIsBuiltWithTheMenuAndCarriesTheLook) {
  const auto& definition = icon().definition;
  EXPECT_EQ(definition.tooltip, "Velmoa \xC2\xB7 Breathe (Super+Alt+Shift+N)");
  ASSERT_EQ(definition.image.size(), 2u);
  EXPECT_EQ(definition.image[0].width, 22);
  EXPECT_EQ(definition.image[1].width, 44);
  std::vector<std::string> rows;
  // Separators have an empty id and show as -.
  for (const auto& e : definition.menu) rows.push_back(e.id.empty() ? "-" : e.id + "=" + e.text);
  EXPECT_EQ(rows, (std::vector<std::string>{"show=Show Velmoa    Super+Alt+Shift+N", "-",
                                            "snooze_1h=Snooze for 1 hour", "-",
                                            "check_updates=Check for Updates\xE2\x80\xA6", "-", "quit=Quit Velmoa"}));
  // Frame 30 wraps to 30 - 24 = 6 and the state is Normal, so the frame look, kind 2, is shown:
  // look 2/6.
  main::startup::wired(app()).features.tray_look->apply_state(tray_look::TrayState::Normal, 30);
  EXPECT_EQ(icon().calls, std::vector<std::string>{"look 2/6"});
}

TEST_F(TrayFixture, LeftClickTogglesEveryEventStoresTheRectangle) {
  using B = platform::TrayIconEvent::Button;
  // A right click leaves the panel hidden but still stores the icon's rectangle for placing the
  // panel later.
  icon().definition.on_icon(click(B::Right, 300));
  EXPECT_FALSE(main->is_visible());
  EXPECT_EQ(app().try_state<panel::TrayRect>()->get(), (panel::Rect{300, 0, 22, 26}));

  // The icon's centre is 400 + 11 = 411 and the panel is 460 wide, so its x is 411 - 230 = 181;
  // its y is 26 + 4 = 30.
  icon().definition.on_icon(click(B::Left, 400));
  EXPECT_TRUE(shown());
  // Centred under the icon, 4 points below the panel's edge.
  EXPECT_EQ(main->moves().back(), (testing::RecordingPanelWindow::Position{181, 30}));

  auto hover = click(B::Left, 500);
  // A move event updates the stored rectangle without toggling the panel.
  hover.kind = platform::TrayIconEvent::Kind::Move;
  icon().definition.on_icon(hover);
  EXPECT_TRUE(main->is_visible());
  EXPECT_EQ(app().try_state<panel::TrayRect>()->get()->x, 500);
  // A second left click hides the shown panel.
  icon().definition.on_icon(click(B::Left, 400));
  EXPECT_FALSE(main->is_visible());
}

TEST_F(TrayFixture, MenuItems) {
  auto snoozed = app().try_state<reminder::SnoozedUntil>();
  // Taken before the first snooze, so that snooze must end at least an hour after it.
  auto before = reminder::MonoClock::now();
  icon().definition.on_menu("snooze_1h");
  auto first = snoozed->get();
  ASSERT_TRUE(first);
  EXPECT_GE(*first, before + std::chrono::seconds(3600));
  // The pause makes the second snooze start strictly later, so a replacement from now ends later.
  // Adding another hour would break the 60-second bound below.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  icon().definition.on_menu("snooze_1h");
  EXPECT_GT(*snoozed->get(), *first);  // replaced from now, not added on
  EXPECT_LT(*snoozed->get(), *first + std::chrono::seconds(60));
  auto log = home.read("events.jsonl");
  ASSERT_TRUE(log);
  std::size_t n = 0;
  // Searching again one byte past each hit counts every occurrence.
  for (std::size_t pos = 0; (pos = log->find("\"snooze_started\"", pos)) != std::string::npos; ++pos) ++n;
  EXPECT_EQ(n, 2u);
  EXPECT_NE(log->find("{\"duration_minutes\":60}"), std::string::npos) << *log;

  // show toggles: the first call shows the panel, the second hides it, and an unknown id changes
  // nothing.
  icon().definition.on_menu("show");
  EXPECT_TRUE(shown());
  icon().definition.on_menu("show");
  EXPECT_FALSE(main->is_visible());
  icon().definition.on_menu("nonsense");

  // "quit" ends the loop with 0.
  backend->drain();
  // The loop blocks on another thread while quit is posted to the main thread; join returns only
  // once run has returned, and its result must be 0.
  std::thread loop([&] { EXPECT_EQ(backend->run(nullptr), 0); });
  (void)app().run_on_main_thread([this] { icon().definition.on_menu("quit"); });
  loop.join();
}

// A monotonic clock half an hour before the last instant it can hold.
struct ClockNearItsEnd : platform::Clock {
  // Adding an hour to this instant would pass Instant::max(), so the snooze's end must stop at max
  // instead of overflowing.
  platform::Instant monotonic() override { return platform::Instant::max() - std::chrono::minutes(30); }
  platform::SysTime utc() override { return std::chrono::system_clock::now(); }
  platform::LocalTime to_local(platform::SysTime t) const override { return platform::system_clock()->to_local(t); }
};
struct TrayNearClockEnd : TrayFixture {
  // Set in the constructor because the base SetUp reads clock when providing facilities.
  TrayNearClockEnd() { clock = std::make_shared<ClockNearItsEnd>(); }
};

TEST_F(TrayNearClockEnd, SnoozeForAnHourEndsAtTheClocksLastInstant) {
  icon().definition.on_menu("snooze_1h");
  EXPECT_EQ(app().try_state<reminder::SnoozedUntil>()->get(), platform::Instant::max());
}

TEST_F(TrayFixture, ReopenRegistersTheIconAgainAndShowsAHiddenPanel) {
  main::startup::on_run_event(app(), host::RunEvent::Reopen);
  // Reopen hides and shows the icon again, re-registering it, and then shows the hidden panel.
  EXPECT_EQ(icon().calls, (std::vector<std::string>{"invisible", "visible"}));
  EXPECT_TRUE(shown());
  main::startup::on_run_event(app(), host::RunEvent::Reopen);
  EXPECT_TRUE(main->is_visible());  // a visible panel stays
  // Both invisible and visible end in visible, so 4 means two hide-and-show pairs, one per reopen.
  EXPECT_EQ(std::count_if(icon().calls.begin(), icon().calls.end(),
                          [](const std::string& c) { return c.ends_with("visible"); }),
            4);
}

// With a 1 ms step the animation runs on the runtime. The test waits up to 60 seconds for it to
// finish, then drains the backend so the looks queued for the main thread reach the overlay.
TEST(AttentionAnimation, SeventyFiveFramesThenTheNormalLookOnceAtATime) {
  auto backend = std::make_shared<testing::TestBackend>();
  auto overlay = std::make_shared<testing::RecordingTrayOverlay>();
  host::Builder b;
  auto app = testing::headless_app(b, backend);
  auto look = std::make_shared<tray_look::TrayLook>(nullptr, backend);
  look->set_overlay(overlay);

  // A new look runs no animation.
  ASSERT_FALSE(look->attention_running());
  look->run_attention_animation(app.runtime(), std::chrono::milliseconds(1));
  look->run_attention_animation(app.runtime(), std::chrono::milliseconds(1));  // runs already: nothing
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (look->attention_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(look->attention_running());
  backend->drain();
  std::vector<OverlayLook> expected;
  // Frames count 0 to 23 three times, then 0, 1, 2, ending at 74 % 24 = 2, before the normal look.
  for (unsigned i = 0; i < 75; ++i) expected.push_back({Kind::Frame, i % 24});
  expected.push_back({Kind::Normal, 0});
  EXPECT_EQ(overlay->shown(), expected);
}

}  // namespace
}  // namespace velmoa
