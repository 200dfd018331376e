#pragma once
// The wellness engine's and the analytics gate's command rows.
#include "main/dispatcher.h"

namespace velmoa::dispatch {

void add_wellness_rows(CommandTable& t);

}  // namespace velmoa::dispatch
