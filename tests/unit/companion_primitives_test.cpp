#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "companion_sync/async_mutex.h"
#include "companion_sync/broadcast.h"
#include "host/runtime.h"

namespace velmoa::companion_sync {
namespace {

using K = broadcast::Received<int>::Kind;

TEST(CompanionBroadcast, DeliversToSubscribersAndReportsLagAndClose) {
  auto [tx, first] = broadcast::channel<int>(32);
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
  auto [tx, rx] = broadcast::channel<int>(32);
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
