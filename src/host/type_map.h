#pragma once
// A thread-safe map from a C++ type to one shared value of that type.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace velmoa::host {

class TypeMap {
 public:
  // Registers the value; false (and nothing changes) when the type already has one.
  template <class T>
  bool put(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    bool added =
        values_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
    if (added) order_.emplace_back(typeid(T));
    return added;
  }
  // Registers or replaces.
  template <class T>
  void replace(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    auto key = std::type_index(typeid(T));
    if (!values_.count(key)) order_.push_back(key);
    values_[key] = std::static_pointer_cast<void>(std::move(value));
  }
  // The value, or null when none is registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The types in the order they were first registered.
  std::vector<std::type_index> order() const {
    std::lock_guard lock(mu_);
    return order_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::type_index> order_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace velmoa::host
