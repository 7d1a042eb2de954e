// The web view through the real dace-backend: it shares the listener and the
// Host and Origin rules with the JSON API, answers pages with their own
// headers, and takes writes only with the token of its own pages.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "harness/harness.h"
#include "harness/service.h"

namespace {

using harness::ServiceProcess;

struct ShippedLibrary : harness::Sandbox {
  ShippedLibrary() { env["KELP_REPO_ROOT"] = harness::sourceDir(); }
};

std::string request(const ServiceProcess& svc, const std::string& method, const std::string& target,
                    const std::string& headers, const std::string& body = "") {
  return harness::rawExchange(svc.port(), method + " " + target + " HTTP/1.1\r\n" + headers +
                                              "Content-Length: " + std::to_string(body.size()) +
                                              "\r\nConnection: close\r\n\r\n" + body);
}

std::string headerOf(const std::string& answer, const std::string& name) {
  std::string head = answer.substr(0, answer.find("\r\n\r\n"));
  size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 4;
  return head.substr(at, head.find("\r\n", at) - at);
}

// The token the manage page writes into its forms.
std::string tokenOf(const std::string& page) {
  static const std::string kField = "name=\"token\" value=\"";
  size_t at = page.find(kField);
  if (at == std::string::npos) return "";
  at += kField.size();
  return page.substr(at, page.find('"', at) - at);
}

TEST(ServiceWeb, PagesShareTheListenerAndItsRules) {
  ShippedLibrary sb;
  ServiceProcess svc(sb.env);
  ASSERT_TRUE(svc.started()) << svc.log();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(svc.port()) + "\r\n";
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";

  std::string manage = request(svc, "GET", "/manage", host);
  ASSERT_EQ(harness::statusOf(manage), 200) << manage;
  EXPECT_EQ(headerOf(manage, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(headerOf(manage, "Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(headerOf(manage, "X-Frame-Options"), "DENY");
  const std::string token = tokenOf(harness::bodyOf(manage));
  ASSERT_EQ(token.size(), 64u);
  const std::string remove = "doc_id=common.agent-workflow&token=";

  struct Case {
    const char* label;
    std::string answer;
    int status;
    const char* type;  // the answer's Content-Type
  };
  const Case cases[] = {
      {"foreign host", request(svc, "GET", "/", "Host: evil.example\r\n"), 403, "application/json"},
      {"foreign origin", request(svc, "GET", "/", host + "Origin: http://evil.example\r\n"), 403,
       "application/json"},
      {"api keeps refusing null", request(svc, "GET", "/api/doc-library/guide", host + "Origin: null\r\n"), 403,
       "application/json"},
      {"api route still json", request(svc, "GET", "/api/nothing", host), 404, "application/json"},
      {"page with null origin", request(svc, "GET", "/", host + "Origin: null\r\n"), 200,
       "text/html; charset=utf-8"},
      {"unknown page", request(svc, "GET", "/nothing", host), 404, "text/html; charset=utf-8"},
      {"write without token", request(svc, "POST", "/manage/remove", host + form, "doc_id=common.agent-workflow"),
       403, "text/html; charset=utf-8"},
      {"write from another site", request(svc, "POST", "/manage/remove",
                                          host + form + "Origin: null\r\nSec-Fetch-Site: cross-site\r\n",
                                          remove + token),
       403, "text/html; charset=utf-8"},
      {"write from a foreign origin", request(svc, "POST", "/manage/remove",
                                              host + form + "Origin: http://evil.example\r\n", remove + token),
       403, "application/json"},
      {"write as json", request(svc, "POST", "/manage/remove", host + "Content-Type: application/json\r\n",
                                remove + token),
       415, "text/html; charset=utf-8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(harness::statusOf(c.answer), c.status) << c.label << "\n" << c.answer.substr(0, 300);
    EXPECT_EQ(headerOf(c.answer, "Content-Type"), c.type) << c.label;
  }
  EXPECT_EQ(harness::statusOf(request(svc, "GET", "/doc/common.agent-workflow", host)), 200) << "nothing removed";

  // The page's own form, as a browser sends it without a referrer.
  std::string removed = request(svc, "POST", "/manage/remove",
                                host + form + "Origin: null\r\nSec-Fetch-Site: same-origin\r\n", remove + token);
  EXPECT_EQ(harness::statusOf(removed), 200) << removed.substr(0, 300);
  EXPECT_EQ(harness::statusOf(request(svc, "GET", "/doc/common.agent-workflow", host)), 404);
}

// The service remembers pages while the library is unchanged; a change by
// any other program shows on the very next page load, even one that keeps
// a file's size and times.
TEST(ServiceWeb, PagesShowChangesByOtherProgramsAtOnce) {
  harness::Sandbox sb;
  ServiceProcess svc(sb.env);
  ASSERT_TRUE(svc.started()) << svc.log();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(svc.port()) + "\r\n";
  auto page = [&](const std::string& target) {
    std::string answer = request(svc, "GET", target, host);
    return std::to_string(harness::statusOf(answer)) + " " + harness::bodyOf(answer);
  };
  auto twice = [&](const std::string& target) {  // the second answer is the remembered one
    std::string first = page(target);
    EXPECT_EQ(page(target), first) << target;
    return first;
  };
  const std::string library = sb.dataDir() + "/doc-library";

  // An import by the command line.
  EXPECT_EQ(twice("/docs").find("web.watched"), std::string::npos);
  const std::string source = sb.root() + "/watched.md";
  harness::writeFile(source, "---\ndoc_id: web.watched\nversion: 1.0.0\ntitle: Title of web.watched\n"
                             "summary: Watched.\ntargeting:\n  personas: [kelp-desktop]\nguide:\n  when_to_use: Always.\n---\n# Watched\n\n"
                             "Original words.\n");
  harness::RunResult imported = sb.run({"doc", "import", source});
  ASSERT_EQ(imported.code, 0) << imported.out << imported.err;
  EXPECT_NE(twice("/docs").find("Title of web.watched"), std::string::npos);
  EXPECT_NE(page("/api/doc-library/resources?limit=200").find("Title of web.watched"), std::string::npos);
  EXPECT_NE(page("/api/doc-library/index-map?max_bytes=200000").find("Title of web.watched"), std::string::npos);
  EXPECT_TRUE(twice("/doc/web.watched").starts_with("200 "));
  // Once its files have settled, the service keeps the document's validation.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_NE(twice("/manage/validate").find("<span class=\"status ok\">valid</span>"), std::string::npos);

  // The manifest edited in place, its size and times kept.
  const std::string manifest = library + "/manifests/web.watched.json";
  std::string text = harness::readFile(manifest);
  size_t at = text.find("Title of web.watched");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 8, "Title XX");
  ASSERT_TRUE(harness::rewriteKeepingTimes(manifest, text));
  EXPECT_NE(twice("/docs").find("Title XX web.watched"), std::string::npos);
  // What the service keeps of each document between pages (the list's and
  // the index map's items) follows too, on pages and answers not drawn yet.
  for (const std::string target : {"/docs?kind=", "/api/doc-library/resources?limit=200",
                                   "/api/doc-library/index-map?max_bytes=200000"}) {
    std::string answer = page(target);
    EXPECT_NE(answer.find("Title XX web.watched"), std::string::npos) << target;
    EXPECT_EQ(answer.find("Title of web.watched"), std::string::npos) << target;
  }
  EXPECT_NE(twice("/doc/web.watched").find("Title XX web.watched"), std::string::npos);
  EXPECT_NE(twice("/manage/validate").find("<span class=\"status ok\">valid</span>"), std::string::npos);

  // Validations in a row trust a blob file no notice has named since the
  // last one: an alteration must still show.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(page("/api/doc-library/validate").find("\"ok\":false"), std::string::npos);

  // The document's blob altered in place, its size and times kept.
  std::string blob;
  for (const auto& e : std::filesystem::directory_iterator(library + "/blobs/sha256"))
    if (harness::readFile(e.path().string()).find("Original words.") != std::string::npos) blob = e.path().string();
  ASSERT_FALSE(blob.empty());
  std::string bytes = harness::readFile(blob);
  bytes.replace(bytes.find("Original words."), 15, "Altered words.!");
  ASSERT_TRUE(harness::rewriteKeepingTimes(blob, bytes));
  std::string document = twice("/doc/web.watched");
  EXPECT_EQ(document.find("Original words."), std::string::npos) << document.substr(0, 300);
  EXPECT_EQ(twice("/manage/validate").find("<span class=\"status ok\">valid</span>"), std::string::npos);
  EXPECT_NE(page("/api/doc-library/validate").find("\"ok\":false"), std::string::npos);
}

}  // namespace
