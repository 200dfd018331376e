#include "support/headless_app.h"

#include <stdexcept>

namespace velmoa::testing {

host::App headless_app(host::Builder& builder, std::shared_ptr<host::HeadlessBackend> backend,
                       host::AppContext context, unsigned runtime_workers) {
  auto built = builder.build(std::move(context), std::move(backend), runtime_workers);
  if (!built.ok()) throw std::runtime_error("the test application could not be built: " + built.error());
  return std::move(built).value();
}

}  // namespace velmoa::testing
