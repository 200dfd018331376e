/*
 * Wraps libsodium's start: sodium_init's negative return becomes false.
 */
#include "util/sodium.h"

#include <sodium.h>

namespace velmoa::util::sodium {

bool start() { return sodium_init() >= 0; }

}  // namespace velmoa::util::sodium
