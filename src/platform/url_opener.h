#pragma once
// Opens an address with the desktop's default handler (browser, mail, phone).
#include <string>

#include "util/result.h"

namespace velmoa::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands the address over and returns without waiting for the handler.
  // Fails only when the handler could not be started.
  virtual Status open(const std::string& address) = 0;
};

}  // namespace velmoa::platform
