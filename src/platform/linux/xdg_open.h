#pragma once
// Namespace linux_impl, not linux: GNU C++ predefines `linux` as a macro.
// The URL opener of the Linux desktop: `xdg-open` started directly (never
// through a shell) with the address as its one argument.
#include <string>

#include "platform/url_opener.h"

namespace velmoa::platform::linux_impl {

class XdgOpener : public UrlOpener {
 public:
  // `program` is looked up on PATH when it has no slash.
  explicit XdgOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  Status open(const std::string& address) override;

 private:
  std::string program_;
};

}  // namespace velmoa::platform::linux_impl
