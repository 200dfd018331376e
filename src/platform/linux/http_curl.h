#pragma once
// Namespace linux_impl, not linux: GNU C++ predefines `linux` as a macro.
#include <string>

#include "platform/http.h"

namespace velmoa::platform::linux_impl {

// libcurl. With an empty ca_file the system trust store verifies servers;
// tests pass their own certificate authority.
class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(std::string ca_file = {});
  Result<HttpResponse> send(const HttpRequest& request) override;

 private:
  std::string ca_file_;
};

}  // namespace velmoa::platform::linux_impl
