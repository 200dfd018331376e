#pragma once
#include <string>
#include <string_view>

namespace velmoa::utf8 {

bool valid(std::string_view bytes);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy(std::string_view bytes);

}  // namespace velmoa::utf8
