/*
 * Tests that pick_look turns a tray state and an optional animation frame into an overlay look.
 * TrayLook records each new state in the shared CurrentTrayState at once, while the overlay
 * changes only when tasks queued on the backend run at drain. Missing shared state, a released
 * look or an expired backend make calls do nothing, and a death test shows apply_state refuses a
 * runtime worker thread.
 */
#include "tray_look/tray_look.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "host/runtime.h"
#include "support/headless_app.h"
#include "support/recording_tray_overlay.h"
#include "support/test_backend.h"
#include "util/threads.h"

namespace velmoa::tray_look {
namespace {

using Kind = platform::OverlayLook::Kind;

TEST(TrayLook, AttentionWinsAndFramesWrapAtTwentyFour) {
  struct Case {
    TrayState state;
    std::optional<std::uint64_t> frame;
    platform::OverlayLook look;
  };
  // Attention ignores any frame; otherwise the frame is taken modulo 24, so 30 gives 6 and 74
  // gives 74 - 72 = 2.
  const Case cases[] = {
      {TrayState::Normal, std::nullopt, {Kind::Normal, 0}},
      {TrayState::Attention, std::nullopt, {Kind::Attention, 0}},
      {TrayState::Attention, 5, {Kind::Attention, 0}},
      {TrayState::Normal, 0, {Kind::Frame, 0}},
      {TrayState::Normal, 23, {Kind::Frame, 23}},
      {TrayState::Normal, 30, {Kind::Frame, 6}},
      {TrayState::Normal, 74, {Kind::Frame, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_look(c.state, c.frame), c.look);
}

TEST(TrayLook, SetTrayStateRecordsAtOnceAndAppliesOnTheMainThreadInOrder) {
  auto backend = std::make_shared<testing::TestBackend>();
  auto overlay = std::make_shared<testing::RecordingTrayOverlay>();
  auto current = std::make_shared<CurrentTrayState>(TrayState::Normal);
  auto look = std::make_shared<TrayLook>(current, backend);
  look->set_overlay(overlay);

  std::thread other([&] { look->set_tray_state(TrayState::Attention); });
  other.join();
  EXPECT_EQ(current->get(), TrayState::Attention);
  EXPECT_TRUE(overlay->shown().empty());  // only main-thread tasks touch the tray
  look->set_tray_state(TrayState::Normal);
  // Draining runs both queued applies in the order they were set: Attention from the other thread,
  // then Normal.
  backend->drain();
  std::vector<platform::OverlayLook> looks = {{Kind::Attention, 0}, {Kind::Normal, 0}};
  EXPECT_EQ(overlay->shown(), looks);
  EXPECT_EQ(current->get(), TrayState::Normal);

  // Without the shared value or a tray, nothing fails.
  auto bare = std::make_shared<TrayLook>(nullptr, backend);
  bare->set_tray_state(TrayState::Attention);
  backend->drain();
  // Nor once the look or the loop is gone.
  auto gone = setter(look);
  look.reset();
  gone(TrayState::Attention);
  std::make_shared<TrayLook>(current, std::weak_ptr<host::Backend>())->set_tray_state(TrayState::Normal);
  backend->drain();
  // Still two: none of the three calls above reached this overlay.
  EXPECT_EQ(overlay->shown().size(), 2u);
}

// "Main thread only" is checked: the look applied straight from a worker of
// the runtime (instead of through a main-thread task) ends the program.
TEST(TrayLookDeathTest, ApplyingTheLookOffTheMainThreadIsCaught) {
#if !defined(VELMOA_THREAD_CHECKS) || !VELMOA_THREAD_CHECKS
  GTEST_SKIP() << "built without VELMOA_THREAD_CHECKS";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MainThreadMark main_thread;  // the test's own thread stands for the main thread
  auto overlay = std::make_shared<testing::RecordingTrayOverlay>();
  host::Builder b;
  auto app = testing::headless_app(b);
  auto look = std::make_shared<TrayLook>(nullptr, std::weak_ptr<host::Backend>());
  look->set_overlay(overlay);
  look->apply_state(TrayState::Normal);
  EXPECT_EQ(overlay->shown().size(), 1u);
  // Waiting on the promise keeps the child process alive until the worker has called apply_state.
  EXPECT_DEATH(
      {
        std::promise<void> ran;
        app.runtime().post([&] {
          look->apply_state(TrayState::Attention);
          ran.set_value();
        });
        ran.get_future().wait();
      },
      "apply_state runs on the main thread only");
}

}  // namespace
}  // namespace velmoa::tray_look
