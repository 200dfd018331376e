#pragma once
// A mutex for coroutines: lock() suspends the waiting task instead of blocking
// its worker thread. Waiters are served in the order they asked. The mutex is
// one token in a channel of capacity one: taking the token locks, putting it
// back unlocks (and hands it to the next waiter, if any).
#include <asio.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <utility>

namespace velmoa::companion_sync {

class AsyncMutex {
 public:
  explicit AsyncMutex(asio::any_io_executor ex) : token_(std::move(ex), 1) { token_.try_send(asio::error_code{}, true); }
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Owns the lock until it is destroyed or unlock() is called.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (m_) std::exchange(m_, nullptr)->token_.try_send(asio::error_code{}, true);
    }
    bool owns_lock() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  asio::awaitable<Guard> lock() {
    co_await token_.async_receive(asio::use_awaitable);
    co_return Guard(this);
  }

 private:
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> token_;
};

// A value that is reached only through its AsyncMutex.
template <class T>
class AsyncGuarded {
 public:
  template <class... A>
  explicit AsyncGuarded(asio::any_io_executor ex, A&&... args) : mu_(std::move(ex)), value_(std::forward<A>(args)...) {}

  class Access {
   public:
    Access(AsyncMutex::Guard g, T* v) : guard_(std::move(g)), v_(v) {}
    T* operator->() const { return v_; }
    T& operator*() const { return *v_; }
    void unlock() { guard_.unlock(); }

   private:
    AsyncMutex::Guard guard_;
    T* v_;
  };

  asio::awaitable<Access> lock() {
    AsyncMutex::Guard g = co_await mu_.lock();
    co_return Access(std::move(g), &value_);
  }

 private:
  AsyncMutex mu_;
  T value_;
};

}  // namespace velmoa::companion_sync
