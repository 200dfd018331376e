#pragma once
// Namespace linux_impl, not linux: GNU C++ predefines `linux` as a macro.
// Global shortcuts on X11: passive key grabs on the root window of the GTK
// display, taken with and without Caps Lock and Num Lock so that the lock
// keys do not get in the way. Key events reach the handler on the main
// thread through a GDK event filter; a held key reports one press.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/global_shortcut.h"

namespace velmoa::platform::linux_impl {

class X11GlobalShortcuts : public GlobalShortcuts {
 public:
  X11GlobalShortcuts();
  ~X11GlobalShortcuts() override;
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  // Needs GTK's display to be open (main thread).
  Status register_shortcut(const Shortcut& shortcut, Handler handler) override;

  struct Grab;

 private:
  std::vector<std::unique_ptr<Grab>> grabs_;
  bool filtering_ = false;
};

}  // namespace velmoa::platform::linux_impl
