#pragma once
// Ordering of semantic versions (major.minor.patch, pre-release, build).
#include "host/context.h"

namespace velmoa::updater {

// Negative, zero or positive as a is lower than, equal to or higher than b in
// semantic-version precedence: numbers first, then a version with a
// pre-release ranks below the same version without one, pre-release
// identifiers compare one by one (numeric ones by value and below
// alphanumeric ones). Build metadata does not count.
int compare_versions(const host::SemVer& a, const host::SemVer& b);

}  // namespace velmoa::updater
