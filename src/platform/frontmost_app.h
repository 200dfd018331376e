#pragma once
// The application that owns the focused window.
#include <optional>
#include <string>

namespace velmoa::platform {

class FrontmostApp {
 public:
  virtual ~FrontmostApp() = default;
  // Its identifier (raw bytes, possibly not UTF-8), or none when no
  // application is frontmost or it has no identifier.
  virtual std::optional<std::string> identifier() = 0;
};

}  // namespace velmoa::platform
