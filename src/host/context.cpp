/*
 * Renders a SemVer as major.minor.patch, adding -pre and +build only when set.
 */
#include "host/context.h"

namespace velmoa::host {

std::string SemVer::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

}  // namespace velmoa::host
