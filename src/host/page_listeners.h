#pragma once
// The events each window's page listens to, as the page registered them with
// the built-in listen command. A page hears an emitted event once for every
// listener it registered for that name.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace velmoa::host {

class PageListeners {
 public:
  struct Target {
    std::uint64_t event_id;  // what listen answered
    std::uint64_t handler;   // the page's own callback number
    bool operator==(const Target&) const = default;
  };

  // Registers a listener and answers its id (unique for the process).
  std::uint64_t listen(const std::string& window, const std::string& event, std::uint64_t handler) {
    std::lock_guard lock(mu_);
    std::uint64_t id = next_++;
    by_key_[{window, event}].push_back(Target{id, handler});
    return id;
  }

  // Removes one listener; false when it was not registered.
  bool unlisten(const std::string& window, const std::string& event, std::uint64_t event_id) {
    std::lock_guard lock(mu_);
    auto it = by_key_.find({window, event});
    if (it == by_key_.end()) return false;
    auto& v = it->second;
    for (auto t = v.begin(); t != v.end(); ++t) {
      if (t->event_id == event_id) {
        v.erase(t);
        if (v.empty()) by_key_.erase(it);
        return true;
      }
    }
    return false;
  }

  // The listeners of one window's page for an event, in registration order.
  std::vector<Target> targets(const std::string& window, const std::string& event) const {
    std::lock_guard lock(mu_);
    auto it = by_key_.find({window, event});
    return it == by_key_.end() ? std::vector<Target>{} : it->second;
  }

  // The window's page was replaced (loaded anew): its listeners are gone.
  void clear(const std::string& window) {
    std::lock_guard lock(mu_);
    for (auto it = by_key_.begin(); it != by_key_.end();) {
      if (std::get<0>(it->first) == window)
        it = by_key_.erase(it);
      else
        ++it;
    }
  }

 private:
  mutable std::mutex mu_;
  std::uint64_t next_ = 1;
  std::map<std::tuple<std::string, std::string>, std::vector<Target>> by_key_;
};

}  // namespace velmoa::host
