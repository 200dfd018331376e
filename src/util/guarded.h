#pragma once
// Vocabulary the whole program uses, so it sits in namespace velmoa itself rather than velmoa::util.
// A value behind its own mutex. Shared values are held as
// std::shared_ptr<Guarded<T>> (or a type derived from it) so every thread
// sees the same value; take one lock at a time.
#include <mutex>
#include <utility>

namespace velmoa {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }
  // Runs fn(T&) under the lock and returns what it returns.
  template <class Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard lock(mu_);
    return std::forward<Fn>(fn)(value_);
  }
  template <class Fn>
  decltype(auto) with(Fn&& fn) const {
    std::lock_guard lock(mu_);
    return std::forward<Fn>(fn)(value_);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

}  // namespace velmoa
