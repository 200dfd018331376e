// The main thread's task queue that both backends run.
#include "host/main_thread_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmoa {
namespace {

TEST(MainThreadQueue, WakesOncePerStretchAndLeavesWhatTasksPostForTheNextRun) {
  int wakes = 0;
  host::MainThreadQueue queue([&] { ++wakes; });
  std::vector<std::string> ran;
  EXPECT_TRUE(queue.post([&] {
    ran.push_back("a");
    queue.post([&] { ran.push_back("c"); });
  }));
  EXPECT_TRUE(queue.post([&] { ran.push_back("b"); }));
  EXPECT_EQ(wakes, 1);  // the second post finds a run already asked for

  // A task's own posts wait, so the loop gets to its input and drawing; the
  // run that leaves them asks for the next.
  EXPECT_EQ(queue.run(), 2u);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(queue.run(), 1u);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(wakes, 2);  // nothing left: no further run asked for
  queue.post([] {});
  EXPECT_EQ(wakes, 3);
}

TEST(MainThreadQueue, StopsWhenAskedAndRefusesPostsOnceClosed) {
  int wakes = 0;
  host::MainThreadQueue queue([&] { ++wakes; });
  int ran = 0;
  bool stop = false;
  queue.post([&] {
    ++ran;
    stop = true;  // the loop is told to end
  });
  queue.post([&] { ++ran; });
  EXPECT_EQ(queue.run([&] { return stop; }), 1u);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(queue.empty());

  queue.close();
  EXPECT_TRUE(queue.empty());  // what was left is dropped
  EXPECT_FALSE(queue.post([&] { ++ran; }));
  EXPECT_EQ(queue.run(), 0u);
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace velmoa
