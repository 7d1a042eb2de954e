/*
 * Checks percent-decoding and both escapers against fixed strings, and parseHttpUrl against a
 * table of accepted and refused inputs, where a null host marks refusal.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace url {
namespace {

TEST(UrlEscape, PercentDecoding) {
  // The first two differ in plusIsSpace: "+" stays in one and becomes a blank in the other;
  // lower-case hex decodes as upper-case does.
  EXPECT_EQ(percentDecode("a%2Fb%20c+d", false), "a/b c+d");
  EXPECT_EQ(percentDecode("a%2fb+c", true), "a/b c");
  EXPECT_EQ(percentDecode("%C3%A9", false), "\xC3\xA9");
  // A truncated escape at the end, or a non-hex digit, refuses the whole text.
  for (const char* bad : {"%", "%2", "%zz", "a%g1"}) EXPECT_FALSE(percentDecode(bad, true)) << bad;
}

TEST(UrlEscape, PathSegmentAndQueryComponent) {
  EXPECT_EQ(escapePathSegment("a b+c~_.-"), "a%20b+c~_.-");
  EXPECT_EQ(escapePathSegment("!*'()/?#%"), "%21%2A%27%28%29%2F%3F%23%25");
  // These six stay as they are in a path segment, while escapeQueryComponent escapes them.
  EXPECT_EQ(escapePathSegment("$&+:=@"), "$&+:=@");
  EXPECT_EQ(escapePathSegment("\xc3\xa9\xff"), "%C3%A9%FF");
  EXPECT_EQ(escapeQueryComponent("a b&c=d/e~f+"), "a+b%26c%3Dd%2Fe~f%2B");
  EXPECT_EQ(escapeQueryComponent(std::string("\0x", 2)), "%00x");
}

TEST(ParseHttpUrl, HostPortAndRequestTarget) {
  struct Case {
    const char* in;
    const char* host;  // nullptr: not a URL
    bool ipv6;
    const char* port;
    const char* target;
  };
  // Refused rows cover bad escapes, a blank or backslash in userinfo, a port the parser would
  // split as port 8 and path "o", an unclosed IPv6 bracket, an empty host, no authority and a
  // control character.
  const Case cases[] = {
      {"http://127.0.0.1:8080/api/doc-library", "127.0.0.1", false, "8080", "/api/doc-library"},
      {"http://localhost", "localhost", false, "", "/"},
      {"http://localhost?x=1", "localhost", false, "", "/?x=1"},
      {"http://[::1]:9/a", "::1", true, "9", "/a"},
      {"http://%6cocalhost:007/", "localhost", false, "007", "/"},
      {"http://u:p@127.0.0.1/x#frag", "127.0.0.1", false, "", "/x"},
      // Bytes a URL cannot hold are escaped in the target; escapes stay.
      {"http://localhost/my docs/caf\xc3\xa9", "localhost", false, "", "/my%20docs/caf%C3%A9"},
      {"http://localhost/a%20b/c\\d?q=x y", "localhost", false, "", "/a%20b/c%5Cd?q=x%20y"},
      {"http://localhost/a[1]", "localhost", false, "", "/a%5B1%5D"},
      {"http://localhost/%zz", nullptr, false, "", ""},
      {"http://localhost/%4", nullptr, false, "", ""},
      {"http://us er@localhost/", nullptr, false, "", ""},
      {"http://a\\b@localhost/", nullptr, false, "", ""},
      {"http://localhost:8o/", nullptr, false, "", ""},
      {"http://[::1/", nullptr, false, "", ""},
      {"http:///x", nullptr, false, "", ""},
      {"http:x", nullptr, false, "", ""},
      {"localhost:80", nullptr, false, "", ""},
      {"http://localhost/\t", nullptr, false, "", ""},
  };
  for (const Case& c : cases) {
    std::optional<HttpUrl> u = parseHttpUrl(c.in);
    // For a refused input only the empty optional is checked; the other fields are unused.
    if (!c.host) {
      EXPECT_FALSE(u.has_value()) << c.in;
      continue;
    }
    ASSERT_TRUE(u.has_value()) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->ipv6, c.ipv6) << c.in;
    EXPECT_EQ(u->port, c.port) << c.in;
    EXPECT_EQ(u->target, c.target) << c.in;
  }
}

}  // namespace
}  // namespace url
