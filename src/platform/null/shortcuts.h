#pragma once
// Global shortcuts where the desktop offers no way to have one: every
// registration fails with the reason, which the caller reports.
#include <string>

#include "platform/global_shortcut.h"

namespace velmoa::platform::null {

class NullGlobalShortcuts : public GlobalShortcuts {
 public:
  explicit NullGlobalShortcuts(std::string reason) : reason_(std::move(reason)) {}
  Status register_shortcut(const Shortcut&, Handler) override { return err(reason_); }

 private:
  std::string reason_;
};

}  // namespace velmoa::platform::null
