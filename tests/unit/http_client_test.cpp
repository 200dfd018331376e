/*
 * Runs CurlHttpClient against a local test server that records each request it receives, in order.
 * With the server's own authority file the client fetches and posts, and the recorded body and
 * content type are checked. A client on the system store fails against the same server, and a
 * 3-byte response bound turns a 7-byte body into an error. A plain-HTTP server is refused before
 * any request reaches it.
 */
#include <gtest/gtest.h>

#include "platform/linux/http_curl.h"
#include "support/https_server.h"

namespace velmoa {
namespace {

using platform::HttpRequest;
using platform::linux_impl::CurlHttpClient;

TEST(HttpClient, TalksHttpsWithTheTrustedAuthorityOnly) {
  testing::LocalHttpsServer server;
  ASSERT_TRUE(server.ok());
  server.put("/latest.json", R"({"v":1})");

  CurlHttpClient trusted(server.ca_file());
  auto got = trusted.send(HttpRequest::get(server.url("/latest.json")));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, R"({"v":1})");

  HttpRequest post = HttpRequest::post(server.url("/i/v0/e/"), R"({"a":1})");
  ASSERT_TRUE(trusted.send(post).ok());
  auto reqs = server.requests();
  // Two entries: the GET at index 0 and this POST at index 1.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1]["body"], R"({"a":1})");
  EXPECT_EQ(reqs[1]["headers"]["content-type"], "application/json");

  // The system store does not know the test authority.
  CurlHttpClient system_store;
  EXPECT_FALSE(system_store.send(HttpRequest::get(server.url("/latest.json"))).ok());

  HttpRequest small = HttpRequest::get(server.url("/latest.json"));
  // The stored body is 7 bytes, so a bound of 3 must fail with this exact text.
  small.max_response = 3;
  auto capped = trusted.send(small);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error(), "response larger than 3 bytes");
}

TEST(HttpClient, RefusesPlainHttp) {
  testing::LocalHttpsServer server(/*plain=*/true);
  ASSERT_TRUE(server.ok());
  server.put("/latest.json", "{}");
  CurlHttpClient client;
  EXPECT_FALSE(client.send(HttpRequest::get(server.url("/latest.json"))).ok());
  // An empty record shows the refusal happens before anything is sent, not after a reply.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace velmoa
