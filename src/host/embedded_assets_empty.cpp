// The asset table when the program is built without the pages.
#include "host/assets.h"

namespace velmoa::host {

const AssetTable& embedded_assets() {
  static const AssetTable table({}, {});
  return table;
}

}  // namespace velmoa::host
