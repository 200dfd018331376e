#pragma once
// A blocking HTTP client with TLS verified against the system's trust store.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace velmoa::platform {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  long timeout_ms = 10000;                     // the whole request
  std::size_t max_response = 8 * 1024 * 1024;  // a longer body fails the request
  bool https_only = true;                      // refuse (and never follow) plain http
  // When set, the body is handed over piece by piece as it arrives instead of
  // being kept in the response (whose body then stays empty); answering false
  // stops the transfer, which then fails. max_response still holds.
  std::function<bool(std::string_view)> on_body;

  static HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
  }
  static HttpRequest post(std::string url, std::string body, std::string content_type = "application/json") {
    HttpRequest r;
    r.method = "POST";
    r.url = std::move(url);
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
  }
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Errors are one-line texts (for example the TLS or connection failure).
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

}  // namespace velmoa::platform
