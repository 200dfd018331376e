#pragma once
// A broadcast channel: every message sent reaches every receiver subscribed
// at that moment, in order. The channel keeps the newest `capacity` messages;
// a receiver that falls further behind loses the oldest ones and is told how
// many it missed. A send while nobody is subscribed reaches nobody and says so.
#include <asio.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/result.h"

namespace velmoa::util::broadcast {

template <class T>
struct Received {
  enum class Kind { Message, Lagged, Empty, Closed };
  Kind kind = Kind::Empty;
  std::optional<T> message;  // Kind::Message
  std::uint64_t missed = 0;  // Kind::Lagged
};

namespace detail {

template <class T>
struct State {
  std::mutex mu;
  std::size_t capacity = 0;
  std::deque<T> ring;       // the retained messages, oldest first
  std::uint64_t head = 0;   // sequence number of ring.front()
  std::uint64_t tail = 0;   // sequence number of the next message
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::uint64_t next_watch = 1;
  std::map<std::uint64_t, std::function<void()>> watchers;

  void notify_all(std::unique_lock<std::mutex>& lock) {
    std::vector<std::function<void()>> fns;
    fns.reserve(watchers.size());
    for (auto& [id, fn] : watchers) fns.push_back(fn);
    lock.unlock();
    for (auto& fn : fns) fn();
  }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::State<T>> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mu);
    ++s_->senders;
  }
  Sender(const Sender& o) : Sender(o.s_) {}
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() {
    if (!s_) return;
    std::unique_lock lock(s_->mu);
    if (--s_->senders == 0) s_->notify_all(lock);  // the receivers learn the channel closed
  }

  // The number of receivers that will see the message, or an error when there
  // is none (then nothing is kept).
  Result<std::size_t> send(T message) const {
    std::unique_lock lock(s_->mu);
    if (s_->receivers == 0) return err("channel has no receiver");
    s_->ring.push_back(std::move(message));
    ++s_->tail;
    while (s_->ring.size() > s_->capacity) {
      s_->ring.pop_front();
      ++s_->head;
    }
    std::size_t n = s_->receivers;
    s_->notify_all(lock);
    return n;
  }

  // A receiver that sees every message sent from now on.
  Receiver<T> subscribe() const { return Receiver<T>(s_); }

  std::size_t receiver_count() const {
    std::lock_guard lock(s_->mu);
    return s_->receivers;
  }

 private:
  std::shared_ptr<detail::State<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::State<T>> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mu);
    ++s_->receivers;
    next_ = s_->tail;
  }
  Receiver(Receiver&& o) noexcept
      : s_(std::move(o.s_)), next_(o.next_), watch_(std::exchange(o.watch_, 0)), wake_(std::move(o.wake_)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver& operator=(Receiver&&) = delete;
  ~Receiver() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    --s_->receivers;
    if (watch_) s_->watchers.erase(watch_);
  }

  // The next message, how many were missed, or that there is nothing (yet).
  Received<T> try_recv() {
    using K = typename Received<T>::Kind;
    std::lock_guard lock(s_->mu);
    Received<T> r;
    if (next_ < s_->head) {
      r.kind = K::Lagged;
      r.missed = s_->head - next_;
      next_ = s_->head;
    } else if (next_ < s_->tail) {
      r.kind = K::Message;
      r.message = s_->ring[static_cast<std::size_t>(next_ - s_->head)];
      ++next_;
    } else if (s_->senders == 0) {
      r.kind = K::Closed;
    }
    return r;
  }

  // Called (on the sending thread) after every send and when the channel
  // closes; it must not block. One watcher per receiver; a new one replaces it.
  void set_watcher(std::function<void()> fn) {
    std::lock_guard lock(s_->mu);
    if (!watch_) watch_ = s_->next_watch++;
    s_->watchers[watch_] = std::move(fn);
  }

  // Waits for the next message, a lag report or the close.
  asio::awaitable<Received<T>> recv() {
    if (!wake_) {
      auto ex = co_await asio::this_coro::executor;
      wake_ = std::make_shared<asio::experimental::concurrent_channel<void(asio::error_code, bool)>>(ex, 1);
      std::weak_ptr<asio::experimental::concurrent_channel<void(asio::error_code, bool)>> w = wake_;
      set_watcher([w] {
        if (auto c = w.lock()) c->try_send(asio::error_code{}, true);
      });
    }
    for (;;) {
      Received<T> r = try_recv();
      if (r.kind != Received<T>::Kind::Empty) co_return r;
      co_await wake_->async_receive(asio::use_awaitable);
    }
  }

 private:
  std::shared_ptr<detail::State<T>> s_;
  std::uint64_t next_ = 0;
  std::uint64_t watch_ = 0;
  std::shared_ptr<asio::experimental::concurrent_channel<void(asio::error_code, bool)>> wake_;
};

// A new channel and its first receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto s = std::make_shared<detail::State<T>>();
  s->capacity = capacity;
  Sender<T> tx(s);
  Receiver<T> rx(s);
  return {std::move(tx), std::move(rx)};
}

}  // namespace velmoa::util::broadcast
