// The main thread as the start records it, and the checks of "main thread
// only" and of "one thread only".
#include "util/threads.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "util/fatal.h"

namespace velmoa {
namespace {

void main_thread_only() { VELMOA_MAIN_THREAD_ONLY(); }

// What an object of one thread looks like: a member and its checker.
struct OneThreadCounter {
  int count = 0;
  [[no_unique_address]] ThreadChecker thread;
  void add() {
    VELMOA_SAME_THREAD(thread);
    ++count;
  }
};

// A thread of its own, as the program's raw threads are (not one of the
// runtime's, not spawn_detached's).
void on_plain_thread(const std::function<void()>& fn) { std::thread(fn).join(); }

TEST(MainThread, AMarkHoldsWhileItLivesAndGivesTheRecordBack) {
  EXPECT_FALSE(on_main_thread()) << "an earlier test left its main thread recorded";
  {
    MainThreadMark outer;
    EXPECT_TRUE(on_main_thread());
    on_plain_thread([] {
      EXPECT_FALSE(on_main_thread());
      MainThreadMark inner;
      EXPECT_TRUE(on_main_thread());
    });
    EXPECT_TRUE(on_main_thread());
  }
  EXPECT_FALSE(on_main_thread());
  // With no main thread, fatal() ends only its caller, on every thread.
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(fatal("broken here"), ThreadAbort);
  on_plain_thread([] { EXPECT_THROW(fatal("broken there"), ThreadAbort); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "broken here\nbroken there\n");
}

TEST(MainThreadDeathTest, OnceRecordedEveryOtherThreadIsRefused) {
#if !defined(VELMOA_THREAD_CHECKS) || !VELMOA_THREAD_CHECKS
  GTEST_SKIP() << "built without VELMOA_THREAD_CHECKS";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MainThreadMark main_thread;
  main_thread_only();
  EXPECT_DEATH(on_plain_thread(main_thread_only),
               "main_thread_only runs on the main thread only, and was called on another thread");
  // fatal() ends the program on the main thread and only the caller elsewhere.
  EXPECT_DEATH(fatal("broken on the main thread"), "broken on the main thread");
  ::testing::internal::CaptureStderr();
  on_plain_thread([] { EXPECT_THROW(fatal("broken beside it"), ThreadAbort); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "broken beside it\n");
}

TEST(ThreadCheckerDeathTest, TheFirstThreadToUseTheObjectIsItsOnlyOne) {
#if !defined(VELMOA_THREAD_CHECKS) || !VELMOA_THREAD_CHECKS
  GTEST_SKIP() << "built without VELMOA_THREAD_CHECKS";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No main thread is recorded: the checker needs none.
  OneThreadCounter here;
  here.add();
  here.add();
  EXPECT_EQ(here.count, 2);
  EXPECT_DEATH(on_plain_thread([&] { here.add(); }), "add runs on one thread only, and was called on another thread");

  OneThreadCounter there;
  on_plain_thread([&] { there.add(); });
  EXPECT_EQ(there.count, 1);
  EXPECT_DEATH(there.add(), "add runs on one thread only");
}

}  // namespace
}  // namespace velmoa
