#pragma once
// A mutex for coroutines: lock() suspends the waiting task instead of blocking
// its worker thread. Waiters are served in the order they asked; each resumes
// on its own executor. It keeps nothing of the io_context, so it may outlive
// the runtime.
#include <asio.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace velmoa {

class AsyncMutex {
 public:
  AsyncMutex() = default;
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
      if (m_) std::exchange(m_, nullptr)->release();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

 private:
  template <class Token>
  auto async_acquire(Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler) {
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          auto resume = [h] {
            auto ex = asio::get_associated_executor(*h);
            asio::post(ex, std::move(*h));
          };
          std::unique_lock lock(mu_);
          if (locked_) {
            waiters_.push_back(std::move(resume));
            return;
          }
          locked_ = true;
          lock.unlock();
          resume();
        },
        token);
  }

  // Hands the lock to the first waiter, or frees it.
  void release() {
    std::function<void()> next;
    {
      std::lock_guard lock(mu_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next();
  }


 public:
  asio::awaitable<Guard> lock() {
    co_await async_acquire(asio::use_awaitable);
    co_return Guard(this);
  }

 private:
  std::mutex mu_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
};

// A value that is reached only through its AsyncMutex.
template <class T>
class AsyncGuarded {
 public:
  template <class... A>
  explicit AsyncGuarded(A&&... args) : value_(std::forward<A>(args)...) {}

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

}  // namespace velmoa
