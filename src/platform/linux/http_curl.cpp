/*
 * Sends one HTTP request per call with libcurl's easy interface. send() configures a fresh handle
 * from the request and hands response bytes to on_data through a Sink. The Sink either buffers the
 * bytes or streams them to the request's on_body, and send() turns its flags and curl's result
 * code into an error or an HttpResponse.
 */
#include "platform/linux/http_curl.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace velmoa::platform::linux_impl {
namespace {

// received counts every byte accepted, whether buffered or streamed, against the cap `max`.
struct Sink {
  std::string body;
  std::size_t max;
  const std::function<bool(std::string_view)>* on_body;
  std::size_t received = 0;
  bool too_large = false;
  bool refused = false;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  // Example: with max 1000 and 900 bytes received, a 200-byte chunk makes 1100, so the transfer
  // stops as too large.
  if (sink->received + len > sink->max) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  sink->received += len;
  if (*sink->on_body) {
    if (!(*sink->on_body)(std::string_view(data, len))) {
      sink->refused = true;
      return 0;
    }
  } else {
    sink->body.append(data, len);
  }
  return len;
}

}  // namespace

CurlHttpClient::CurlHttpClient(std::string ca_file) : ca_file_(std::move(ca_file)) {
  // The static once_flag makes the global initialization run once per process, however many
  // clients are built.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<HttpResponse> CurlHttpClient::send(const HttpRequest& req) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return err("could not start an HTTP request");
  CURL* h = curl.get();
  Sink sink{{}, req.max_response, &req.on_body};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // NOSIGNAL keeps curl from using signals for timeouts, which matters when requests run off the
  // main thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, req.timeout_ms);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // The same list applies to redirects, so https_only also forbids being redirected to plain http.
  const char* protocols = req.https_only ? "https" : "http,https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Velmoa");

  struct curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, curl_slist_free_all);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else if (req.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  // The flags are checked before rc because an aborted write also makes rc an error; they give the
  // specific reason.
  if (sink.too_large) return err("response larger than " + std::to_string(req.max_response) + " bytes");
  if (sink.refused) return err("the response could not be stored");
  if (rc != CURLE_OK) return err(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  HttpResponse resp;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
  resp.body = std::move(sink.body);
  return resp;
}

}  // namespace velmoa::platform::linux_impl
