// The floating panel's operations on in-memory windows.
#include "panel/panel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "main/setup.h"
#include "main/startup.h"
#include "onboarding/onboarding.h"
#include "reminder/reminder_state.h"
#include "support/headless_app.h"
#include "support/page_calls.h"
#include "support/recording_notifier.h"
#include "support/recording_page.h"
#include "support/recording_windows.h"
#include "support/temp_home.h"
#include "util/fatal.h"

namespace velmoa {
namespace {

using tray_look::CurrentTrayState;

using panel::Rect;
using panel::TrayRect;
using panel::SessionActive;

using testing::RecordingPanelWindow;
using testing::RecordingWindows;

// Each test gets a fresh home folder and an assembled app whose Windows facility holds only the
// recording "main" window. heard logs every kPanelDidShow and kPanelDidResignKey event with its
// payload.
struct PanelFixture : ::testing::Test {
  testing::TempHome home;
  std::shared_ptr<testing::TestBackend> backend = std::make_shared<testing::TestBackend>();
  std::shared_ptr<testing::RecordingPage> page = std::make_shared<testing::RecordingPage>();
  std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
  // The expected positions and inner sizes in these tests fit a 460 by 640 panel.
  std::shared_ptr<RecordingPanelWindow> main = std::make_shared<RecordingPanelWindow>(460, 640);
  // Optional because the app can only be assembled in SetUp, once the page and window are in
  // place.
  std::optional<host::App> app_;
  std::vector<std::string> heard;

  // The page is attached and "main" added before assemble. The facilities closure hands over this
  // windows object, and setup_panel aborts when no "main" window is found in it.
  void SetUp() override {
    backend->attach_page(page);
    windows->add("main", main);
    main::startup::Platform p;
    p.backend = backend;
    p.provide_facilities = [this](host::Builder& b) {
      b.provide<platform::Windows>(windows);
      b.provide<platform::Notifier>(std::make_shared<testing::RecordingNotifier>());
    };
    app_ = main::startup::assemble(p);
    for (const char* e : {panel::kPanelDidShow, panel::kPanelDidResignKey})
      app().listen(e, [this, e](const Json& payload) { heard.push_back(std::string(e) + " " + payload.dump()); });
  }
  host::App& app() { return *app_; }
  // The instant the reminder counts its current period from. Actions that restart the reminder
  // clock move it forward.
  reminder::Instant last_session() { return app().try_state<reminder::LastSessionTime>()->get(); }
  // The panel shows once the pause before showing is over.
  bool shown() { return testing::drain_until(*backend, [this] { return main->is_visible(); }); }
};

TEST_F(PanelFixture, ToggleShowsPlacedWithFocusThenHides) {
  panel::setup_panel(app(), main::startup::panel_wiring(app()));
  ASSERT_TRUE(main->is_panel());
  main->set_monitor(platform::Monitor{2, 3024});
  app().try_state<TrayRect>()->set(Rect{1400, 0, 44, 48});
  // Set to Attention so the test can see that showing the panel sets the tray back to Normal.
  app().try_state<CurrentTrayState>()->set(tray_look::TrayState::Attention);
  auto clock_before = last_session();

  auto start = std::chrono::steady_clock::now();
  // The 4242 reaches the window's show call, as shows() records below.
  panel::toggle_panel(app(), 4242);
  // Placed at once, shown after a pause in which the main loop runs on.
  EXPECT_EQ(main->moves(), (std::vector<RecordingPanelWindow::Position>{{962, 56}}));
  EXPECT_FALSE(main->is_visible());
  EXPECT_TRUE(heard.empty());
  bool ran_before_the_showing = false;
  // This is queued before the showing. Seeing a hidden panel proves the pause lets queued work run
  // first.
  app().run_on_main_thread([&] { ran_before_the_showing = !main->is_visible(); });
  ASSERT_TRUE(shown());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_TRUE(ran_before_the_showing);
  EXPECT_EQ(main->shows(), std::vector<std::uint32_t>{4242});
  EXPECT_EQ(app().try_state<CurrentTrayState>()->get(), tray_look::TrayState::Normal);
  EXPECT_EQ(heard, std::vector<std::string>{"panel_did_show null"});
  // Draining delivers the queued event to the page, which must get exactly one.
  backend->drain();
  ASSERT_EQ(page->events().size(), 1u);
  EXPECT_EQ(page->events()[0].event, "panel_did_show");

  // Visible: the toggle hides it, says nothing and leaves the reminder clock.
  panel::toggle_panel(app());
  EXPECT_FALSE(main->is_visible());
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_EQ(last_session(), clock_before);
}

// A panel waiting out its pause counts as shown: a toggle or hide_panel
// calls the showing off, a show request or a reopen leaves it to come.
TEST_F(PanelFixture, OnAShortWorkAreaThePanelTakesItsHeightAndGetsItsOwnBackOnALargerOne) {
  panel::setup_panel(app(), main::startup::panel_wiring(app()));
  app().try_state<TrayRect>()->set(Rect{989, 0, 22, 29});
  // The 571 high work area is shorter than the 640 panel. So the panel starts at the area's top
  // (29) and becomes 571 high, keeping width 460.
  main->set_monitor(platform::Monitor{1, 1024, platform::Area{0, 29, 1024, 571}});
  panel::toggle_panel(app());
  ASSERT_TRUE(shown());
  EXPECT_EQ(main->moves(), (std::vector<RecordingPanelWindow::Position>{{556, 29}}));
  EXPECT_EQ(main->inner_size(), std::make_pair(460.0, 571.0));
  panel::toggle_panel(app());
  EXPECT_FALSE(main->is_visible());

  // Here 29 + 4 + 640 = 673 fits above 29 + 771 = 800, so the panel sits 4 below the icon and is
  // 640 high again.
  main->set_monitor(platform::Monitor{1, 1280, platform::Area{0, 29, 1280, 771}});
  app().try_state<TrayRect>()->set(Rect{1189, 0, 22, 29});
  panel::toggle_panel(app());
  ASSERT_TRUE(shown());
  EXPECT_EQ(main->moves().back(), (RecordingPanelWindow::Position{812, 33}));
  EXPECT_EQ(main->inner_size(), std::make_pair(460.0, 640.0));
}

TEST_F(PanelFixture, AShowingUnderWayCountsAsShown) {
  panel::setup_panel(app(), main::startup::panel_wiring(app()));
  auto show_request = main::setup::reminder_wiring(app()).show_panel;
  // Each pause tells the backend a showing is likely, until it ends.
  auto likely = [&] { return backend->showings_likely("main"); };
  panel::toggle_panel(app(), 1);
  EXPECT_EQ(likely(), 1);
  panel::toggle_panel(app(), 2);  // called off
  EXPECT_EQ(likely(), 0);
  panel::toggle_panel(app(), 3);
  panel::hide_panel(app());  // called off
  EXPECT_EQ(likely(), 0);
  panel::toggle_panel(app(), 4);
  // Neither the show request nor the reopen adds a showing: the count stays 1 and only toggle 4's
  // number reaches the window.
  show_request();
  main::startup::on_run_event(app(), host::RunEvent::Reopen);
  EXPECT_EQ(likely(), 1);
  ASSERT_TRUE(shown());
  EXPECT_EQ(likely(), 0);
  // Shown and hidden once more: by then every earlier timer has run out.
  panel::toggle_panel(app());
  panel::toggle_panel(app(), 5);
  ASSERT_TRUE(shown());
  backend->drain();
  // Showings 1, 2 and 3 never reached the window, and each of the two real ones sent one
  // kPanelDidShow.
  EXPECT_EQ(main->shows(), (std::vector<std::uint32_t>{4, 5}));
  EXPECT_EQ(heard, (std::vector<std::string>{"panel_did_show null", "panel_did_show null"}));
}

TEST_F(PanelFixture, ShowRequestsShowAHiddenPanelAndLeaveAVisibleOne) {
  panel::setup_panel(app(), main::startup::panel_wiring(app()));
  auto show_request = main::setup::reminder_wiring(app()).show_panel;
  show_request();
  EXPECT_FALSE(main->is_visible());  // only from the main-thread task
  ASSERT_TRUE(shown());
  EXPECT_EQ(heard, std::vector<std::string>{"panel_did_show null"});
  // A request on a visible panel shows nothing new and sends no second event.
  show_request();
  backend->drain();
  EXPECT_TRUE(main->is_visible());
  EXPECT_EQ(heard.size(), 1u);
}

TEST_F(PanelFixture, WithoutAMonitorThePanelKeepsItsPosition) {
  panel::setup_panel(app(), main::startup::panel_wiring(app()));
  // With no monitor the panel is shown without any move.
  main->set_monitor(std::nullopt);
  panel::toggle_panel(app());
  EXPECT_TRUE(shown());
  EXPECT_TRUE(main->moves().empty());
}

TEST_F(PanelFixture, FocusLossHidesOnlyWhenTheRulesSaySo) {
  struct Case {
    bool onboarded, session_active, stays;
  } cases[] = {
      {false, false, true},  // before onboarding the panel stays up
      {false, true, true},
      {true, true, true},  // a practice runs
      {true, false, false},
  };
  panel::setup_panel(app(), main::startup::panel_wiring(app()));
  // mark_onboarded is not undone between rows, so the not-onboarded rows must come first.
  for (const auto& c : cases) {
    if (c.onboarded) {
      ASSERT_TRUE(onboarding::mark_onboarded(config::Settings::resolve()).ok());
    }
    app().try_state<SessionActive>()->set(c.session_active);
    panel::toggle_panel(app());
    ASSERT_TRUE(shown());
    auto clock_before = last_session();
    heard.clear();
    // kPanelDidResignKey goes out on every focus loss. Only the onboarded row with no session
    // running hides the panel.
    main->lose_focus();
    EXPECT_EQ(heard, std::vector<std::string>{"panel_did_resign_key null"});
    EXPECT_EQ(main->is_visible(), c.stays) << "onboarded " << c.onboarded << " active " << c.session_active;
    EXPECT_EQ(last_session(), clock_before);
    // A panel left up is hidden so the next row's toggle shows it rather than hiding it.
    if (main->is_visible()) panel::toggle_panel(app());
  }
}

TEST_F(PanelFixture, CommandRowsHideResizeAndMarkThePractice) {
  panel::setup_panel(app(), main::startup::panel_wiring(app()));
  auto before = last_session();
  // The sleep makes the restarted reminder clock strictly later than before.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // hide_panel restarts the reminder clock even when the panel is hidden.
  auto a = testing::page_invoke_sync(app(), *backend, "hide_panel");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, Json(nullptr));
  EXPECT_GT(last_session(), before);
  EXPECT_EQ(main->hides(), 1);

  a = testing::page_invoke_sync(app(), *backend, "resize_panel", {{"width", 400}, {"height", 600.5}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(main->inner_size(), (std::pair<double, double>{400.0, 600.5}));
  // Arguments are type-checked per field, and the error text names the field, the command and the
  // expected f64.
  a = testing::page_invoke_sync(app(), *backend, "resize_panel", {{"width", "wide"}, {"height", 1}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error_text(),
            "invalid args `width` for command `resize_panel`: invalid type: string \"wide\", expected f64");

  a = testing::page_invoke_sync(app(), *backend, "set_session_active", {{"active", true}});
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(app().try_state<SessionActive>()->get());
  // Only a boolean is taken: 1 is refused and the earlier true stays.
  a = testing::page_invoke_sync(app(), *backend, "set_session_active", {{"active", 1}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(app().try_state<SessionActive>()->get());
}

TEST_F(PanelFixture, ResizeWithoutTheWindowDoesNothingAndSetupWithoutItIsFatal) {
  auto empty = std::make_shared<RecordingWindows>();
  // Called before setup_panel, resize_panel still answers ok.
  EXPECT_TRUE(testing::page_invoke_sync(app(), *backend, "resize_panel", {{"width", 1}, {"height", 1}}).ok);
  ::testing::internal::CaptureStderr();
  // Given a window set without "main", setup_panel writes the message to stderr and throws
  // ThreadAbort.
  EXPECT_THROW(panel::setup_panel(app(), {empty, tray_look::setter(main::startup::wired(app()).features.tray_look),
                                          main::startup::wired(app()).features.settings}), ThreadAbort);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "no window labeled 'main'\n");
}

TEST_F(PanelFixture, ReopenShowsAHiddenPanelAndLeavesAVisibleOne) {
  panel::setup_panel(app(), main::startup::panel_wiring(app()));
  main::startup::on_run_event(app(), host::RunEvent::Reopen);
  ASSERT_TRUE(shown());
  EXPECT_EQ(heard.size(), 1u);
  main::startup::on_run_event(app(), host::RunEvent::Reopen);
  EXPECT_TRUE(main->is_visible());
  EXPECT_EQ(heard.size(), 1u);  // no second "panel_did_show"
  // Ready shows nothing further: shows() still holds one call.
  main::startup::on_run_event(app(), host::RunEvent::Ready);
  EXPECT_EQ(main->shows().size(), 1u);
}

TEST_F(PanelFixture, FirstStartShowsThePanelAfterTheSetupStep) {
  // Setup on a home that is not yet onboarded turns the window into a panel without showing it at
  // once.
  ASSERT_TRUE(main::setup::run(app()).ok());  // not onboarded
  EXPECT_TRUE(main->is_panel());
  EXPECT_FALSE(main->is_visible());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // This polls with drains for up to five seconds, because the showing follows the setup step.
  while (!main->is_visible() && std::chrono::steady_clock::now() < deadline) {
    backend->drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(main->is_visible());
  // This matches the placement row for no icon at scale 1 and width 1440.
  EXPECT_EQ(main->moves(), (std::vector<RecordingPanelWindow::Position>{{972, 28}}));
}

}  // namespace
}  // namespace velmoa
