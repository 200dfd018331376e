#pragma once
// One running instance per user: the application id is claimed on the
// session bus (GApplication). A later start hands over to the running one,
// which hears it as the reopen request, and then ends.
#include <functional>
#include <memory>
#include <string>

typedef struct _GApplication GApplication;

namespace velmoa::host::gtk {

class SingleInstance {
 public:
  enum class Role {
    First,       // this process holds the id
    HandedOver,  // another process holds it and was asked to reopen
    Alone,       // no session bus to ask: this process runs on its own
  };

  explicit SingleInstance(const std::string& id);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }
  // For the first instance: runs on the main loop each time a later start
  // hands over.
  void on_reopen(std::function<void()> fn);

 private:
  GApplication* app_ = nullptr;
  Role role_ = Role::Alone;
  std::function<void()> on_reopen_;
};

}  // namespace velmoa::host::gtk
