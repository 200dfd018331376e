#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "companion_sync/handshake_table.h"
#include "host/runtime.h"
#include "util/async_mutex.h"
#include "util/broadcast.h"

namespace velmoa::companion_sync {
namespace {

using K = util::broadcast::Received<int>::Kind;

// A place taken away is told why, once, and can no longer be given back as
// held: the connection then cannot go on to authenticate, whichever of the
// two came first.
TEST(CompanionHandshakeTable, ThePlaceTakenAwayIsToldAndCannotBeReleasedAsHeld) {
  service::HandshakeTable table;
  std::vector<std::string> told;
  auto tell = [&](const char* who) { return [&, who](const std::string& why) { told.push_back(std::string(who) + ": " + why); }; };
  const auto a = asio::ip::make_address("10.0.0.2"), b = asio::ip::make_address("10.0.0.3");
  auto first = table.admit(a, 3, 2, tell("first"));
  auto second = table.admit(a, 3, 2, tell("second"));
  auto third = table.admit(a, 3, 2, tell("third"));  // a's oldest makes room
  EXPECT_EQ(told, (std::vector<std::string>{"first: 2 connections from 10.0.0.2 have not authenticated yet"}));
  EXPECT_FALSE(first.release());
  auto other = table.admit(b, 3, 2, tell("other"));
  auto more = table.admit(b, 3, 2, tell("more"));  // full: the oldest of all
  EXPECT_EQ(told.back(), "second: 3 connections have not authenticated yet");
  EXPECT_EQ(told.size(), 2u);
  EXPECT_FALSE(second.release());
  EXPECT_TRUE(third.release());  // it had kept its place
  EXPECT_FALSE(third.release());  // once
  EXPECT_EQ(table.size(), 2u);
  { auto gone = std::move(other); }  // destroyed: given back
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.count_from(b), 1u);
}

TEST(CompanionBroadcast, DeliversToSubscribersAndReportsLagAndClose) {
  auto [tx, first] = util::broadcast::channel<int>(32);
  { auto drop = std::move(first); }
  EXPECT_FALSE(tx.send(1).ok());  // nobody subscribed: reaches nobody

  auto a = tx.subscribe();
  auto b = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 2u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(tx.send(i).value(), 2u);

  // a is 8 behind the retained 32: it learns that, then reads the rest in order.
  auto r = a.try_recv();
  ASSERT_EQ(r.kind, K::Lagged);
  EXPECT_EQ(r.missed, 8u);
  for (int i = 8; i < 40; ++i) {
    auto m = a.try_recv();
    ASSERT_EQ(m.kind, K::Message);
    EXPECT_EQ(*m.message, i);
  }
  EXPECT_EQ(a.try_recv().kind, K::Empty);

  // A late subscriber sees only what comes after it.
  auto c = tx.subscribe();
  EXPECT_EQ(c.try_recv().kind, K::Empty);
  (void)tx.send(99);
  EXPECT_EQ(*c.try_recv().message, 99);
  EXPECT_EQ(b.try_recv().kind, K::Lagged);

  { auto gone = std::move(tx); }
  EXPECT_EQ(c.try_recv().kind, K::Closed);
}

TEST(CompanionBroadcast, WaitingReceiverWakesOnSend) {
  host::Runtime rt(2);
  auto [tx, rx] = util::broadcast::channel<int>(32);
  std::promise<int> got;
  asio::co_spawn(
      rt.context(),
      [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        auto r = co_await rx.recv();
        got.set_value(r.kind == K::Message ? *r.message : -1);
      },
      asio::detached);
  auto f = got.get_future();
  while (f.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) (void)tx.send(7);
  EXPECT_EQ(f.get(), 7);
}

TEST(CompanionAsyncMutex, OneHolderAtATimeAcrossWorkers) {
  host::Runtime rt(4);
  AsyncMutex mu;
  std::atomic<int> inside{0}, most{0}, done{0};
  int counter = 0;
  constexpr int kTasks = 64, kRounds = 50;
  for (int t = 0; t < kTasks; ++t) {
    asio::co_spawn(
        rt.context(),
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < kRounds; ++i) {
            auto g = co_await mu.lock();
            int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            int c = counter;
            auto ex = co_await asio::this_coro::executor;
            co_await asio::post(ex, asio::use_awaitable);  // give way while holding it
            counter = c + 1;
            --inside;
          }
          ++done;
        },
        asio::detached);
  }
  while (done.load() < kTasks) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(counter, kTasks * kRounds);
}

}  // namespace
}  // namespace velmoa::companion_sync
