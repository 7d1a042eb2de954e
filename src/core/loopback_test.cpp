/*
 * Tests for the loopback client: which base URL texts are accepted, normalised or refused, how the
 * backend URL is derived from the environment, how queries are encoded, and how requests behave
 * against a local harness server. The request tests check the decoding of object, null and
 * non-JSON bodies, the exact targets and bodies put on the wire, that one deadline bounds a whole
 * hanging or trickling exchange, and that non-loopback hosts and out-of-range ports fail. One test
 * sets and unsets KELP_BACKEND_URL in the process environment, so it relies on nothing else
 * changing that variable meanwhile.
 */
#include "core/loopback.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "base/utf8.h"
#include "harness/harness.h"

namespace core {
namespace {

TEST(ValidateLoopbackBaseURL, AcceptsOnlyPlainHttpLoopback) {
  // Each case expects either an exact normalised URL or a refusal; a null url means a refusal with
  // the given message prefix.
  struct Case {
    const char* in;
    const char* url;    // expected normalised URL, or nullptr
    const char* error;  // expected message prefix, or nullptr
  };
  const Case cases[] = {
      {"", "", nullptr},
      {"   ", "", nullptr},
      {" http://127.0.0.1:8080/api/doc-library/ ", "http://127.0.0.1:8080/api/doc-library", nullptr},
      {"http://LOCALHOST:1/x//", "http://LOCALHOST:1/x", nullptr},
      {"HTTP://[::1]:9/", "HTTP://[::1]:9", nullptr},
      {"http://user@127.0.0.1:5", "http://user@127.0.0.1:5", nullptr},
      {"http://127.0.0.2:80", nullptr, "Refusing non-loopback KELP_DOC_LIB_URL: "},
      {"https://localhost", nullptr, "Refusing non-loopback KELP_DOC_LIB_URL: "},
      {"http://example.com", nullptr, "Refusing non-loopback KELP_DOC_LIB_URL: "},
      {"http://127.0.0.1@example.com/", nullptr, "Refusing non-loopback KELP_DOC_LIB_URL: "},
      {"http://localhost.example.com", nullptr, "Refusing non-loopback KELP_DOC_LIB_URL: "},
      {"localhost:8080", nullptr, "Invalid KELP_DOC_LIB_URL: "},
      {"127.0.0.1:8080", nullptr, "Invalid KELP_DOC_LIB_URL: "},
      {"http://localhost:port", nullptr, "Invalid KELP_DOC_LIB_URL: "},
      {"http://[::1", nullptr, "Invalid KELP_DOC_LIB_URL: "},
      {"http:///path", nullptr, "Invalid KELP_DOC_LIB_URL: "},
      {"http://local host", nullptr, "Invalid KELP_DOC_LIB_URL: "},
      {"http://localhost\x01/", nullptr, "Invalid KELP_DOC_LIB_URL: "},
      // Userinfo is parsed, not skipped up to the last "@".
      {"http://user name@127.0.0.1/", nullptr, "Invalid KELP_DOC_LIB_URL: "},
      {"http://us\\er@localhost/", nullptr, "Invalid KELP_DOC_LIB_URL: "},
      {"http://a@b@localhost/", nullptr, "Invalid KELP_DOC_LIB_URL: "},
      {"http://a%zz@localhost/", nullptr, "Invalid KELP_DOC_LIB_URL: "},
      {"http://127.0.0.1\\@example.com/", nullptr, "Invalid KELP_DOC_LIB_URL: "},
      // Escapes must be well formed, in the path too.
      {"http://localhost:9/api/%zz", nullptr, "Invalid KELP_DOC_LIB_URL: "},
      {"http://localhost:9/api%2", nullptr, "Invalid KELP_DOC_LIB_URL: "},
      {"http://localhost:8o/", nullptr, "Invalid KELP_DOC_LIB_URL: "},
      // Percent-encoded hosts are read decoded.
      {"http://%6C%6F%63alhost:8080/api", "http://%6C%6F%63alhost:8080/api", nullptr},
      {"http://%31%32%37.0.0.1:9/", "http://%31%32%37.0.0.1:9", nullptr},
      {"http://%65xample.com/", nullptr, "Refusing non-loopback KELP_DOC_LIB_URL: "},
      {"http://%3A%3A1/", nullptr, "Refusing non-loopback KELP_DOC_LIB_URL: "},
      // IPv6: only the literal [::1].
      {"http://[0:0:0:0:0:0:0:1]:9/", nullptr, "Refusing non-loopback KELP_DOC_LIB_URL: "},
      {"http://[::ffff:127.0.0.1]/", nullptr, "Refusing non-loopback KELP_DOC_LIB_URL: "},
      {"http://[::1%25lo]/", nullptr, "Invalid KELP_DOC_LIB_URL: "},
      {"http://::1/", nullptr, "Invalid KELP_DOC_LIB_URL: "},
      // Leading zeros in the port; blanks and non-ASCII in the path.
      {"http://127.0.0.1:0008080/x", "http://127.0.0.1:0008080/x", nullptr},
      {"http://localhost:9/my docs/caf\xc3\xa9/", "http://localhost:9/my docs/caf\xc3\xa9", nullptr},
  };
  for (const Case& c : cases) {
    UrlCheck got = validateLoopbackBaseURL(c.in);
    if (c.url) {
      EXPECT_EQ(got.url, c.url) << c.in;
      EXPECT_EQ(got.error, "") << c.in;
    } else {
      EXPECT_EQ(got.url, "") << c.in;
      // Refusal messages end with the trimmed input, so only the prefix is listed per case.
      EXPECT_EQ(got.error, std::string(c.error) + std::string(utf8::trim(c.in))) << c.in;
    }
  }
}

TEST(ResolveBackendBaseURL, DerivesOrValidatesTheSetting) {
  unsetenv("KELP_BACKEND_URL");
  // Only the exact-case /api/doc-library suffix is stripped, so the second call keeps its path
  // unchanged.
  EXPECT_EQ(resolveBackendBaseURL("http://127.0.0.1:9/api/doc-library").url, "http://127.0.0.1:9");
  EXPECT_EQ(resolveBackendBaseURL("http://127.0.0.1:9/api/Doc-Library").url,
            "http://127.0.0.1:9/api/Doc-Library");
  EXPECT_EQ(resolveBackendBaseURL("").url, "");
  // A bad KELP_BACKEND_URL is reported under its own name, although validation writes
  // KELP_DOC_LIB_URL into the message.
  setenv("KELP_BACKEND_URL", "https://127.0.0.1:9", 1);
  EXPECT_EQ(resolveBackendBaseURL("").error, "Refusing non-loopback KELP_BACKEND_URL: https://127.0.0.1:9");
  // The environment setting wins over the derived URL and is trimmed and stripped of its trailing
  // slash.
  setenv("KELP_BACKEND_URL", " http://localhost:7/ ", 1);
  EXPECT_EQ(resolveBackendBaseURL("http://127.0.0.1:9/api/doc-library").url, "http://localhost:7");
  // Unset again so later tests see the variable as absent.
  unsetenv("KELP_BACKEND_URL");
}

TEST(BuildQuery, DropsEmptyValuesSortsAndFormEncodes) {
  // The empty-valued "a" is dropped, the rest are sorted by key and a blank becomes "+".
  EXPECT_EQ(buildQuery({{"b", "x y"}, {"a", ""}, {"c", "1"}}), "?b=x+y&c=1");
  EXPECT_EQ(buildQuery({{"a", ""}}), "");
  // Reserved characters and non-ASCII bytes are percent-encoded, while "~" is left as is.
  EXPECT_EQ(buildQuery({{"q", "a&b=c/é~"}}), "?q=a%26b%3Dc%2F%C3%A9~");
}

TEST(RequestLoopbackJSON, DecodesObjectsNullAndNonJson) {
  std::string html(1000, 'h');
  // Bytes 298 and 299 hold a complete two-byte character and byte 300 a lone lead byte, right at
  // the 300-byte cut the client applies.
  html.replace(298, 3, "\xc3\xa9\xc3");  // the cut may fall inside a character
  harness::LoopbackServer server([&](const harness::Request& req) {
    if (req.target == "/obj") return harness::Response{201, R"({"ok":true,"n":1})"};
    if (req.target == "/null") return harness::Response{200, "null"};
    if (req.target == "/echo") return harness::Response{200, R"({"ok":true})"};
    if (req.target == "/latin1") return harness::Response{200, "{\"ok\":true,\"title\":\"Caf\xe9\"}"};
    // Any target not matched above, such as /html, gets a 500 HTML page.
    return harness::Response{500, html, "text/html"};
  });
  // Leading zeros in the port name the same port.
  std::string padded = "http://127.0.0.1:000000" + std::to_string(server.port());
  LoopbackAnswer a = requestLoopbackJSON(padded + "/obj", "GET", nullptr, kReadTimeout);
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.status, 201);
  ASSERT_TRUE(a.body);
  EXPECT_EQ(json::writeCompact(json::Value(*a.body)), R"({"n":1,"ok":true})");

  a = requestLoopbackJSON(server.url() + "/null", "GET", nullptr, kReadTimeout);
  EXPECT_EQ(a.error, "");
  // A JSON null body gives no body and no error.
  EXPECT_FALSE(a.body);

  a = requestLoopbackJSON(server.url() + "/html", "GET", nullptr, kReadTimeout);
  EXPECT_EQ(a.status, 500);
  ASSERT_TRUE(a.body);
  EXPECT_EQ(a.body->find("error_code")->asString(), "invalid_json");
  // A non-JSON body still yields a body: the invalid_json object with the first 300 bytes,
  // alongside the server's status.
  EXPECT_EQ(a.body->find("error")->asString(), html.substr(0, 300));

  // One stray byte is replaced; the answer stays JSON.
  a = requestLoopbackJSON(server.url() + "/latin1", "GET", nullptr, kReadTimeout);
  ASSERT_TRUE(a.body);
  EXPECT_TRUE(a.body->find("ok")->asBool());
  EXPECT_EQ(a.body->find("title")->asString(), "Caf\xef\xbf\xbd");

  json::Value body(json::makeMap({{"b", 1}, {"a", "<&>"}}));
  a = requestLoopbackJSON(server.url() + "/echo", "POST", &body, kReadTimeout);
  EXPECT_EQ(a.error, "");
  auto seen = server.requests();
  // Five requests were made in order: obj, null, html, latin1 and echo; a GET without a body
  // carries no Content-Type.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_FALSE(seen[0].headers.contains("content-type"));
  EXPECT_EQ(seen[4].method, "POST");
  EXPECT_EQ(seen[4].headers["content-type"], "application/json");
  // The posted JSON has sorted keys and "<&>" left unescaped.
  EXPECT_EQ(seen[4].body, R"({"a":"<&>","b":1})");
}

TEST(RequestLoopbackJSON, SendsEveryTargetEncoded) {
  harness::LoopbackServer server([](const harness::Request&) { return harness::Response{200, R"({"ok":true})"}; });
  // A blank and a non-ASCII letter in the configured path; an id escaped as
  // one segment; a form-encoded query.
  std::string base = server.url() + "/my docs/caf\xc3\xa9/api/doc-library";
  UrlCheck check = validateLoopbackBaseURL(base);
  ASSERT_EQ(check.error, "");
  // The probe appends /guide to the base, so it is the first request the server records.
  EXPECT_TRUE(isKelpDesktopRunning(check.url));
  std::string content = check.url + "/resources/" + url::escapePathSegment("a b/c") + "/content" +
                        buildQuery({{"section", "x y"}});
  EXPECT_EQ(requestLoopbackJSON(content, "GET", nullptr, kReadTimeout).error, "");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The configured path goes on the wire encoded: the blank as %20 and the UTF-8 letter as %C3%A9.
  EXPECT_EQ(seen[0].target, "/my%20docs/caf%C3%A9/api/doc-library/guide");
  // The id's "/" stays escaped as %2F within its one segment, and the query keeps the form-encoded
  // "+".
  EXPECT_EQ(seen[1].target, "/my%20docs/caf%C3%A9/api/doc-library/resources/a%20b%2Fc/content?section=x+y");
}

TEST(RequestLoopbackJSON, DeadlineBoundsTheWholeExchange) {
  using Clock = std::chrono::steady_clock;
  harness::LoopbackServer hanging([](const harness::Request&) {
    harness::Response r;
    r.hang = true;
    return r;
  });
  harness::LoopbackServer trickling([](const harness::Request&) {
    harness::Response r{200, R"({"ok":true,"padding":"................................"})"};
    // At 40 ms steps the answer would take about four seconds; a time-out renewed per read would
    // never fire, so only a deadline over the whole exchange stops it within 300 ms.
    r.trickleMillis = 40;  // about 4 s for the whole answer
    return r;
  });
  for (const std::string& url : {hanging.url(), trickling.url()}) {
    auto start = Clock::now();
    LoopbackAnswer a = requestLoopbackJSON(url + "/guide", "GET", nullptr, std::chrono::milliseconds(300));
    auto took = Clock::now() - start;
    EXPECT_NE(a.error, "") << url;
    EXPECT_FALSE(a.body) << url;
    EXPECT_LT(took, std::chrono::seconds(2)) << url;
  }
}

TEST(RequestLoopbackJSON, FailsFastWhereNothingListensOrHostIsNotLoopback) {
  // Nothing listens on the port, so the connection is refused and no status is set.
  LoopbackAnswer a = requestLoopbackJSON("http://127.0.0.1:" + std::to_string(harness::unusedPort()) + "/",
                                         "GET", nullptr, kReadTimeout);
  EXPECT_NE(a.error, "");
  EXPECT_EQ(a.status, 0);
  // A non-loopback host is refused before any connection is tried.
  a = requestLoopbackJSON("http://example.com/", "GET", nullptr, kReadTimeout);
  EXPECT_NE(a.error, "");
  // 99999 is past 65535, and the zero-padded 65536 keeps five digits after stripping but is still
  // out of range.
  for (const char* url : {"http://127.0.0.1:99999/", "http://127.0.0.1:00000000000000000065536/"}) {
    a = requestLoopbackJSON(url, "GET", nullptr, kReadTimeout);
    EXPECT_NE(a.error, "") << url;
  }
}

}  // namespace
}  // namespace core
