/*
 * Table-driven checks of the loopback guard: each listen case pairs an input with the expected
 * host and port, or with nullptr for a refusal, and each header check loops over strings that must
 * pass and strings that must fail.
 */
#include "service/loopback_guard.h"

#include <gtest/gtest.h>

namespace service {
namespace {

TEST(LoopbackGuard, ListenAddresses) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    unsigned short port;
  };
  const Case cases[] = {
      {"127.0.0.1:0", "127.0.0.1", 0},   {"localhost:7411", "127.0.0.1", 7411},
      {"LOCALHOST:80", "127.0.0.1", 80}, {"[::1]:65535", "::1", 65535},
      {"127.0.0.1:00080", "127.0.0.1", 80},
      {"0.0.0.0:80", nullptr, 0},        {"[::]:80", nullptr, 0},
      {"127.0.0.2:80", nullptr, 0},      {"10.0.0.1:80", nullptr, 0},
      {"127.0.0.1", nullptr, 0},         {"127.0.0.1:", nullptr, 0},
      {"127.0.0.1:65536", nullptr, 0},   {"127.0.0.1:-1", nullptr, 0},
      {"::1:80", nullptr, 0},            {"[::1]", nullptr, 0},
      {"localhost.evil:80", nullptr, 0}, {":80", nullptr, 0},
  };
  for (const Case& c : cases) {
    auto got = parseListenAddress(c.text);
    // For a refused case, only the absence of a result is checked; the port column is ignored.
    if (!c.host) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    // ASSERT ends the test here, so an empty result is never dereferenced below.
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->host, c.host) << c.text;
    EXPECT_EQ(got->port, c.port) << c.text;
  }
}

TEST(LoopbackGuard, HostAndOriginHeaders) {
  for (const char* ok : {"127.0.0.1", "127.0.0.1:7411", "localhost", "LocalHost:1", "[::1]", "[::1]:80", " localhost "})
    EXPECT_TRUE(isLoopbackHost(ok)) << ok;
  for (const char* bad : {"", "evil.example", "127.0.0.1.evil.example", "localhost.", "127.0.0.2", "::1",
                          "localhost:80:80", "localhost:x", "[::1]x", "0.0.0.0", "[::ffff:127.0.0.1]"})
    EXPECT_FALSE(isLoopbackHost(bad)) << bad;

  for (const char* ok : {"http://localhost:3000", "http://127.0.0.1", "https://[::1]:8443", "HTTP://LOCALHOST"})
    EXPECT_TRUE(isLoopbackOrigin(ok)) << ok;
  // A path, user information or the ws scheme each make an origin foreign, even on localhost.
  for (const char* bad : {"null", "", "http://evil.example", "file://", "http://localhost.evil.example",
                          "ws://localhost", "http://localhost/path", "http://user@localhost"})
    EXPECT_FALSE(isLoopbackOrigin(bad)) << bad;
}

TEST(LoopbackGuard, JsonContentType) {
  for (const char* ok : {"application/json", "Application/JSON", "application/json; charset=utf-8", " application/json "})
    EXPECT_TRUE(isJsonContentType(ok)) << ok;
  // "application/jsonp" fails, so the media type must match in full, not only as a prefix.
  for (const char* bad : {"", "text/plain", "application/x-www-form-urlencoded", "multipart/form-data",
                          "application/jsonp", "application/json-patch+json"})
    EXPECT_FALSE(isJsonContentType(bad)) << bad;
}

}  // namespace
}  // namespace service
