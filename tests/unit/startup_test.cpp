/*
 * Tests the startup path: which shared values are registered and in what order, raising the
 * open-file limit, the built context, running the event loop with tasks posted from another
 * thread, delivery of emitted events to native listeners and to an attached page, and the
 * onboarding commands. Apps come either from main::startup::assemble with test facilities or from
 * a bare headless builder, and TempHome keeps each test's files apart.
 */
#include "main/startup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

#include "host/headless_backend.h"
#include "panel/panel_state.h"
#include "reminder/reminder_state.h"
#include "situational/situational_state.h"
#include "support/headless_app.h"
#include "support/page_calls.h"
#include "support/recording_notifier.h"
#include "support/recording_page.h"
#include "support/temp_home.h"
#include "tray_look/tray_state.h"
#include "util/threads.h"

namespace velmoa {
namespace {

using tray_look::CurrentTrayState;

using panel::TrayRect;
using panel::SessionActive;

// order() lists values in registration order, so this pins the order register_shared_values uses
// as well as the count of six.
TEST(Startup, SharedValuesAreRegisteredInOrderWithTheirInitialValues) {
  host::Builder b;
  // Taken before registration, so the stored last-session time must be no earlier than it.
  auto before = reminder::MonoClock::now();
  main::startup::register_shared_values(b);
  auto app = testing::headless_app(b);
  std::vector<std::type_index> expected = {
      typeid(reminder::LastSessionTime), typeid(situational::SituationalStateHandle),
      typeid(reminder::SnoozedUntil),    typeid(TrayRect),
      typeid(SessionActive),             typeid(CurrentTrayState)};
  EXPECT_EQ(app.state().order(), expected);
  EXPECT_GE(app.try_state<reminder::LastSessionTime>()->get(), before);
  auto s = app.try_state<situational::SituationalStateHandle>()->get();
  EXPECT_EQ(s.score, 100);
  EXPECT_EQ(s.interval_min, 90u);
  EXPECT_EQ(s.contextual_message, "A clean start. Settle into the breath.");
  EXPECT_FALSE(app.try_state<reminder::SnoozedUntil>()->get().has_value());
  EXPECT_FALSE(app.try_state<TrayRect>()->get().has_value());
  EXPECT_FALSE(app.try_state<SessionActive>()->get());
  EXPECT_EQ(app.try_state<CurrentTrayState>()->get(), tray_look::TrayState::Normal);
}

TEST(Startup, RaisesTheSoftLimitOnOpenFilesToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // Halving the hard limit gives a lower soft limit only when the hard limit is finite, so other
  // cases are skipped.
  if (before.rlim_max < 64 || before.rlim_max == RLIM_INFINITY) GTEST_SKIP() << "no finite hard limit to raise to";
  rlimit low = before;
  // With a hard limit of 4096, for example, the soft limit drops to 2048, and
  // raise_descriptor_limit must bring it back to 4096 without touching the hard limit.
  low.rlim_cur = before.rlim_max / 2;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  main::startup::raise_descriptor_limit();
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  // Restores the starting limits so later tests in the process are not affected.
  setrlimit(RLIMIT_NOFILE, &before);
}

TEST(Startup, ContextCarriesTheWindowAndVersion) {
  auto c = main::startup::build_context_on_thread();
  EXPECT_EQ(c.version, "0.4.0");
  EXPECT_EQ(c.identifier, "com.velmoa.breathing");
  EXPECT_EQ(c.package.version.text(), "0.4.0");
  ASSERT_NE(c.window("main"), nullptr);
  const auto& w = *c.window("main");
  EXPECT_EQ(w.width, 460);
  EXPECT_EQ(w.height, 640);
  EXPECT_FALSE(w.resizable || w.decorations || w.visible);
  EXPECT_TRUE(w.transparent && w.always_on_top);
  EXPECT_EQ(c.plugins["updater"]["pubkey"].get<std::string>().size(), 152u);
  // 4096 bytes is 32 by 32 pixels at four bytes each; byte 3 is the alpha of the corner pixel, and
  // (16*32+16)*4+3 = 2115 is the alpha of the pixel at row 16, column 16.
  EXPECT_EQ(c.default_window_icon.size(), 4096u);
  EXPECT_EQ(c.default_window_icon[3], 0);                       // corner clear
  EXPECT_EQ(c.default_window_icon[(16 * 32 + 16) * 4 + 3], 255);  // middle opaque
}

TEST(Startup, RunsSetupThenMainThreadTasksInPostingOrderAndExits) {
  MainThreadMark main_thread;  // the test's thread runs the loop, as the program's does
  testing::TempHome home;
  // Written before assembly; the check after the run expects startup to have removed it.
  home.write(".show_panel_on_next_launch", "1");
  auto backend = std::make_shared<host::HeadlessBackend>();
  auto notifier = std::make_shared<testing::RecordingNotifier>();
  main::startup::Platform p;
  p.backend = backend;
  p.provide_facilities = [&](host::Builder& b) { b.provide<platform::Notifier>(notifier); };
  host::App app = main::startup::assemble(p);

  std::vector<int> order;
  // Posts 100 numbered tasks and then an exit task from a second thread while this thread runs the
  // loop; the recorded order must match the posting order.
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) app.run_on_main_thread([&order, i] { order.push_back(i); });
    app.run_on_main_thread([&] { app.exit(0); });
  });
  // Blocks until the posted exit(0) runs, and returns its status.
  int status = host::Builder::run(app, main::startup::on_run_event);
  poster.join();
  EXPECT_EQ(status, 0);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(notifier->sender(), "com.velmoa.breathing");
  EXPECT_FALSE(home.read(".show_panel_on_next_launch").has_value());
  // Once the loop has ended, posting fails and returns false.
  EXPECT_FALSE(app.run_on_main_thread([] {}));  // the loop is gone
}

TEST(Events, NativeListenersHearAtOnceThePageLater) {
  auto backend = std::make_shared<testing::TestBackend>();
  auto page = std::make_shared<testing::RecordingPage>();
  backend->attach_page(page);
  host::Builder b;
  auto app = testing::headless_app(b, backend);
  std::vector<std::string> heard;
  // Native listeners are called synchronously inside emit, while the page gets the event only when
  // the backend is drained.
  auto id = app.listen("ping", [&](const Json& p) { heard.push_back(p.dump()); });
  app.emit("ping", Json{{"n", 1}});
  EXPECT_EQ(heard, std::vector<std::string>{R"({"n":1})"});
  EXPECT_TRUE(page->events().empty());
  backend->drain();
  ASSERT_EQ(page->events().size(), 1u);
  EXPECT_EQ(page->events()[0].event, "ping");
  // After unlisten the listener hears nothing more; this emit passes no payload.
  app.unlisten(id);
  app.emit("ping");
  EXPECT_EQ(heard.size(), 1u);

  // An ordered payload reaches the page with its keys as declared, and
  // non-ASCII text escaped for the page's script.
  OrderedJson status = OrderedJson::object();
  status["running"] = true;
  status["server_name"] = "Mar\xc3\xad" "a";
  status["host"] = nullptr;
  // Clears earlier traffic so that only the ordered event is counted.
  backend->drain();
  page->clear();
  app.emit_ordered("companion://state", status);
  backend->drain();
  ASSERT_EQ(page->events().size(), 1u);
  EXPECT_EQ(page->events()[0].payload_text, R"({"running":true,"server_name":"Mar\u00eda","host":null})");
}

TEST(Events, WithoutAPageNothingIsQueuedOrKeptForIt) {
  auto backend = std::make_shared<testing::TestBackend>();
  host::Builder b;
  auto app = testing::headless_app(b, backend);
  // As many readings as a long day of a phone's: none waits for a page.
  const Json reading = {{"rmssd", 42.5}, {"note", std::string(2000, 'x')}};
  // With no page attached, none of the 10000 emits is queued, so draining delivers 0.
  for (int i = 0; i < 10000; ++i) app.emit("companion://reading", reading);
  EXPECT_EQ(backend->drain(), 0u);

  // A page attached later hears what is emitted from then on, until it goes.
  auto page = std::make_shared<testing::RecordingPage>();
  backend->attach_page(page);
  app.emit("ping", Json{{"n", 1}});
  EXPECT_EQ(backend->drain(), 1u);
  ASSERT_EQ(page->events().size(), 1u);
  EXPECT_EQ(page->events()[0].payload, Json({{"n", 1}}));
  // Detaching with nullptr stops delivery; the page keeps only the one event it got while
  // attached.
  backend->attach_page(nullptr);
  app.emit("ping", Json{{"n", 2}});
  EXPECT_EQ(backend->drain(), 0u);
  EXPECT_EQ(page->events().size(), 1u);
}

TEST(Onboarding, PermissionRequestSendsTheWelcomeNotification) {
  testing::TempHome home;
  auto backend = std::make_shared<testing::TestBackend>();
  auto notifier = std::make_shared<testing::RecordingNotifier>();
  main::startup::Platform p;
  p.backend = backend;
  p.provide_facilities = [&](host::Builder& b) { b.provide<platform::Notifier>(notifier); };
  host::App app = main::startup::assemble(p);
  // Invokes the command as the page would; the welcome notification appears asynchronously, hence
  // the wait.
  auto a = testing::page_invoke_sync(app, *backend, "request_notification_permission");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, Json(nullptr));
  ASSERT_TRUE(notifier->wait_for_count(1));
  auto n = notifier->shown()[0];
  EXPECT_EQ(n.title, "Velmoa");
  EXPECT_EQ(n.message, "You're all set. We'll nudge you when you need a break.");
  EXPECT_FALSE(n.action_button || n.later_button);
  // Onboarding stays false after the permission request and becomes true only after
  // mark_onboarded.
  EXPECT_EQ(testing::page_invoke_sync(app, *backend, "is_onboarded").value, Json(false));
  EXPECT_EQ(testing::page_invoke_sync(app, *backend, "mark_onboarded").value, Json(nullptr));
  EXPECT_EQ(testing::page_invoke_sync(app, *backend, "is_onboarded").value, Json(true));
}

}  // namespace
}  // namespace velmoa
