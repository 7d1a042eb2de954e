// GET /api/doc-library/search of the backend service: the same answers as
// `doc search` offline, its continuation hrefs served, and query strings
// the command line cannot send (NUL bytes) answered without failing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/url.h"
#include "harness/harness.h"
#include "harness/service.h"

namespace {

using harness::RunResult;
using harness::Sandbox;
using harness::ServiceProcess;

// get sends one raw HTTP/1.1 GET whose Host header names the loopback address and the service's
// port, with Connection: close so the exchange ends when the service closes; the result is the
// whole raw answer, status line, headers and body.
std::string get(const ServiceProcess& svc, const std::string& target) {
  return harness::rawExchange(svc.port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                              std::to_string(svc.port()) + "\r\nConnection: close\r\n\r\n");
}

// The body is parsed and printed compact so that it compares equal to the offline JSON printed the
// same way; a body that does not parse yields "not JSON: " plus the whole answer, which fails the
// comparison and shows what came back.
std::string compactBody(const std::string& answer) {
  auto value = json::parse(harness::bodyOf(answer));
  return value ? json::writeCompact(*value) : "not JSON: " + answer;
}

TEST(ServiceSearch, AnswersAsOffline) {
  Sandbox sb;
  // Both the service and the offline command read the library under the source tree, so their
  // answers come from the same documents.
  sb.env["KELP_REPO_ROOT"] = harness::sourceDir();
  ServiceProcess svc(sb.env);
  ASSERT_TRUE(svc.started()) << svc.log();

  // The args are what the offline command needs to answer as the service does for that query; most
  // add --all while the query string does not.
  struct Case {
    std::string query;  // after "?"
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"q=flash+the+board", {"flash the board"}, 200},
      {"q=deploy&persona=kelp-arm&limit=2&max_bytes=600", {"deploy", "--persona", "kelp-arm", "--limit", "2", "--max-bytes", "600"}, 200},
      {"q=%22device+tree%22&kind=doc&tag=bsp", {"\"device tree\"", "--kind", "doc", "--tag", "bsp", "--all"}, 200},
      {"q=pitfall*&cursor=i_3&limit=3", {"pitfall*", "--cursor", "i_3", "--limit", "3", "--all"}, 200},
      {"q=zzzz", {"zzzz", "--all"}, 200},
      {"q=%22device+tree*+overlay%22", {"\"device tree* overlay\"", "--all"}, 200},  // the service lives on
      {"q=board&max_bytes=300&limit=1", {"board", "--max-bytes", "300", "--limit", "1", "--all"}, 200},
      {"q=+", {" ", "--all"}, 400},
      {"q=x&cursor=bogus", {"x", "--cursor", "bogus", "--all"}, 400},
  };
  for (const Case& c : cases) {
    std::string answer = get(svc, "/api/doc-library/search?" + c.query);
    EXPECT_EQ(harness::statusOf(answer), c.status) << c.query << answer;
    std::vector<std::string> args = {"doc", "search"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult offline = sb.run(args);
    // The 400 cases are compared too: the service's error body must equal the error JSON the
    // offline command prints.
    EXPECT_EQ(compactBody(answer), json::writeCompact(offline.json())) << c.query;
  }

  // The continuation href is a path of the service.
  json::Value page = sb.run({"doc", "search", "board", "--all", "--limit", "2"}).json();
  const json::Value* c = page.get("continuation");
  ASSERT_TRUE(c && c->get("next")) << json::writeIndented(page);
  // The href is sent as the request target unchanged, so it must already be a path of the service.
  std::string next = get(svc, std::string(c->get("next")->getString("href")));
  ASSERT_EQ(harness::statusOf(next), 200) << next;
  RunResult second = sb.run({"doc", "search", "board", "--all", "--limit", "2", "--cursor", "i_2"});
  EXPECT_EQ(compactBody(next), json::writeCompact(second.json()));

  // Bytes no command line carries.
  for (std::string q : {"q=board%00flash", "q=%00", "q=%22%00%2A", "q=%FF%FE"}) {
    std::string answer = get(svc, "/api/doc-library/search?" + q);
    // Only the status is checked here: a query holding a NUL byte or invalid UTF-8 bytes must
    // still get a 200 answer.
    EXPECT_EQ(harness::statusOf(answer), 200) << q << answer;
  }
}

}  // namespace
