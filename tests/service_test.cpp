// The backend service through its real binary: start-up, the same answers
// as the offline commands on the same store, hrefs that can be followed, the
// loopback rules and limits, and a clean stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "harness/harness.h"
#include "harness/service.h"

namespace {

using harness::Env;
using harness::RawConnection;
using harness::RunResult;
using harness::Sandbox;
using harness::ServiceProcess;
using namespace std::chrono_literals;

// A sandbox whose repository root is the source tree: the shipped library.
struct ShippedLibrary : Sandbox {
  // The repository root is the source tree, so both the service and the offline commands read the
  // same library.
  ShippedLibrary() { env["KELP_REPO_ROOT"] = harness::sourceDir(); }
};

// Passing this env to sb.run makes the CLI send its command to the service instead of answering
// offline.
Env attached(const ServiceProcess& svc) { return {{"KELP_DOC_LIB_URL", svc.docLibURL()}}; }

// Store timestamps ("2026-01-02T03:04:05Z") masked, so that two runs a
// second apart compare equal.
std::string maskTimestamps(std::string text) {
  // digitAt returns false past the end of the text, so a match near the end never reads out of
  // range.
  auto digitAt = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  // The shape is 20 characters long; a match is replaced by the shorter "<time>", and the bound is
  // checked against the new size on each pass.
  for (size_t i = 0; i + 20 <= text.size(); ++i) {
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    bool match = true;
    for (size_t k = 0; k < kShape.size() && match; ++k)
      match = kShape[k] == 'd' ? digitAt(i + k) : text[i + k] == kShape[k];
    if (match) text.replace(i, kShape.size(), "<time>");
  }
  return text;
}

// The digest and entity tag of a previewed manifest cover its import time,
// so two runs a second apart differ there too.
std::string maskDigests(std::string text) {
  // Each occurrence of either key has its quoted value replaced; the next search starts one past
  // the key just handled.
  for (std::string_view key : {"\"manifest_digest\": \"", "\"etag\": \""}) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      size_t begin = at + key.size(), end = begin;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      text.replace(begin, end - begin, "<digest>");
    }
  }
  return text;
}

// Attached answers are decoded and printed again, so their objects print
// with sorted keys; offline ones keep the declared order of records. The
// offline text is therefore compared in that same printed form.
std::string asAttachedPrints(const std::string& offlineOut) {
  // Printing the parsed value indented gives the sorted-key form the attached answers have; output
  // that does not parse yields a marker text that cannot match.
  auto value = json::parse(offlineOut);
  return value ? json::writeIndented(*value) : "not JSON: " + offlineOut;
}

// extraHeaders is pasted before Connection: close, so each header it holds must end in CRLF.
std::string get(const ServiceProcess& svc, const std::string& target, const std::string& extraHeaders = "") {
  return harness::rawExchange(svc.port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                              std::to_string(svc.port()) + "\r\n" + extraHeaders +
                                              "Connection: close\r\n\r\n");
}

// The default headers label the body as JSON; passing "" sends a POST with no Content-Type at all,
// as the 415 cases need.
std::string post(const ServiceProcess& svc, const std::string& target, const std::string& body,
                 const std::string& headers = "Content-Type: application/json\r\n") {
  return harness::rawExchange(svc.port(), "POST " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers +
                                              "Content-Length: " + std::to_string(body.size()) +
                                              "\r\nConnection: close\r\n\r\n" + body);
}

TEST(Service, PrintsItsURLsAndListensOnLoopbackOnly) {
  Sandbox sb;
  ServiceProcess svc(sb.env);
  // firstLine is the first line the service printed on start-up.
  ASSERT_TRUE(svc.started()) << svc.firstLine() << svc.log();
  std::string base = "http://127.0.0.1:" + std::to_string(svc.port());
  // doc_lib_url must be backend_url followed by /api/doc-library.
  EXPECT_EQ(svc.firstLine(),
            R"({"backend_url":")" + base + R"(","doc_lib_url":")" + base + R"(/api/doc-library"})");

  for (const char* listen : {"0.0.0.0:0", "192.168.1.10:8080", "example.com:80", "127.0.0.2:0", "[::]:0",
                             "127.0.0.1", "127.0.0.1:99999", "::1:0"}) {
    RunResult r = harness::runProgram(harness::serviceBinaryPath(), {"--listen", listen}, sb.env);
    EXPECT_EQ(r.code, 2) << listen;
    EXPECT_NE(r.err.find("loopback addresses only"), std::string::npos) << listen << r.err;
    EXPECT_EQ(r.out, "") << listen;
  }
}

// Every read command, with filters, cursors and errors, answers the same
// attached as offline on the same store.
TEST(Service, ReadCommandsAnswerAsOffline) {
  ShippedLibrary sb;
  ServiceProcess svc(sb.env);
  ASSERT_TRUE(svc.started()) << svc.log();

  // Three documents from the store seed the per-document commands below.
  json::Value listed = sb.run({"doc", "list", "--all", "--limit", "3"}).json();
  const json::Value* items = listed.get("items");
  ASSERT_TRUE(items && items->isArray() && items->asArray().size() == 3) << json::writeIndented(listed);
  // Unknown ids, malformed and out-of-range cursors, and "../escape" are included so that error
  // answers are compared as well as successes.
  std::vector<std::vector<std::string>> commands = {
      {"guide"},
      {"index-map"},
      {"index-map", "--all"},
      {"index-map", "--persona", "kelp-arm", "--board", "phyboard-am64x"},
      {"index-map", "--intent", "deploy app", "--max-bytes", "256"},
      {"index-map", "--concept", "uart"},
      {"index-map", "--stack", "rust", "--module", "gpio", "--kind", "skill"},
      {"index-map", "--cursor", "i_2", "--max-bytes", "300"},
      {"index-map", "--cursor", "bogus"},
      {"list"},
      {"list", "--all", "--limit", "2"},
      {"list", "--all", "--limit", "2", "--cursor", "i_2"},
      {"list", "--all", "--limit", "2", "--cursor", "i_999"},
      {"list", "--q", "workflow agent", "--source", "bundled"},
      {"list", "--tag", "nope", "--catalog", "nope", "--group", "nope"},
      {"list", "--cursor", "x_1"},
      {"list", "--max-bytes", "1", "--limit", " 7"},
      {"outline", "no.such-doc"},
      {"manifest", "no.such-doc"},
      {"manifest", "../escape"},
      {"read", "no.such-doc"},
      {"recommend"},
      {"recommend", "--include-drafts", "--persona", "kelp-arm", "--board", "phyboard-am64x", "--stack", "c"},
      {"recommend", "--persona", "nobody"},
      {"seed"},
      {"seed", "--overwrite"},
  };
  // For each document: its outline and manifest, reads with byte cursors inside, past the end of
  // and outside the cursor form, missing sections and files, then one read for each section the
  // offline outline lists.
  for (const json::Value& item : items->asArray()) {
    std::string id(item.getString("doc_id"));
    commands.push_back({"outline", id});
    commands.push_back({"manifest", id});
    commands.push_back({"read", id});
    commands.push_back({"read", id, "--max-bytes", "256"});
    commands.push_back({"read", id, "--cursor", "b_256", "--max-bytes", "256"});
    commands.push_back({"read", id, "--cursor", "b_99999999"});
    commands.push_back({"read", id, "--cursor", "b_x"});
    commands.push_back({"read", id, "--section", "no-such-section"});
    commands.push_back({"read", id, "--file", "missing.md"});
    json::Value outline = sb.run({"doc", "outline", id}).json();
    if (const json::Value* sections = outline.get("sections"); sections && sections->isArray())
      for (const json::Value& s : sections->asArray())
        commands.push_back({"read", id, "--section", std::string(s.getString("section_id"))});
  }

  // args is a copy, so inserting "doc" leaves commands unchanged.
  for (std::vector<std::string> args : commands) {
    args.insert(args.begin(), "doc");
    std::string label;
    for (const std::string& a : args) label += a + " ";
    RunResult offline = sb.run(args);
    RunResult online = sb.run(args, attached(svc));
    EXPECT_EQ(online.code, offline.code) << label;
    // Both sides are masked for timestamps, and the offline text is reprinted first so its key
    // order matches.
    EXPECT_EQ(maskTimestamps(online.out), maskTimestamps(asAttachedPrints(offline.out))) << label;
    EXPECT_EQ(online.err, "") << label;
    EXPECT_EQ(offline.err, "") << label;
  }
  // Each attached command reached the service: one log line per request.
  std::string log = svc.log();
  // Each request logs its method, target and status; these two lines show the bogus cursor reached
  // the service and got 400, and that recommend goes out as a POST.
  EXPECT_NE(log.find("GET /api/doc-library/index-map?cursor=bogus 400 "), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/doc-library/recommendations 200 "), std::string::npos) << log;
}

// The hrefs in answers are paths of the service itself.
TEST(Service, HrefsInAnswersCanBeFollowed) {
  ShippedLibrary sb;
  ServiceProcess svc(sb.env);
  ASSERT_TRUE(svc.started()) << svc.log();
  // The page is fetched attached, so its hrefs are the ones the service writes.
  json::Value page = sb.run({"doc", "list", "--all", "--limit", "1"}, attached(svc)).json();
  const json::Value* next = page.get("continuation");
  next = next ? next->get("next") : nullptr;
  ASSERT_TRUE(next) << json::writeIndented(page);
  std::string answer = get(svc, std::string(next->getString("href")));
  ASSERT_EQ(harness::statusOf(answer), 200) << answer;
  // The offline run uses the cursor from the same next object, so both sides ask for the same
  // second page of one item.
  RunResult second = sb.run({"doc", "list", "--all", "--limit", "1", "--cursor", std::string(next->getString("cursor"))});
  EXPECT_EQ(json::writeCompact(*json::parse(harness::bodyOf(answer))), json::writeCompact(second.json()));

  const json::Value* items = page.get("items");
  ASSERT_TRUE(items && !items->asArray().empty());
  std::string id(items->asArray()[0].getString("doc_id"));
  json::Value outline = sb.run({"doc", "outline", id}, attached(svc)).json();
  const json::Value* sections = outline.get("sections");
  ASSERT_TRUE(sections && !sections->asArray().empty());
  const json::Value& first = sections->asArray()[0];
  // The first section's content_href is followed directly and must answer as the offline read of
  // that section.
  answer = get(svc, std::string(first.getString("content_href")));
  ASSERT_EQ(harness::statusOf(answer), 200) << answer;
  RunResult read = sb.run({"doc", "read", id, "--section", std::string(first.getString("section_id"))});
  EXPECT_EQ(json::writeCompact(*json::parse(harness::bodyOf(answer))), json::writeCompact(read.json()));
}

TEST(Service, StatusesOfEnvelopesAndUnknownRoutes) {
  ShippedLibrary sb;
  ServiceProcess svc(sb.env);
  ASSERT_TRUE(svc.started()) << svc.log();
  struct Case {
    std::string answer;
    int status;
    std::string code;
  };
  // The requests are sent while the array is built, in the order written, before the 100-continue
  // exchange below.
  const Case cases[] = {
      {get(svc, "/api/doc-library/guide"), 200, ""},
      {get(svc, "/api/doc-library/resources/no.such/content"), 404, "document_not_found"},
      {get(svc, "/api/doc-library/resources?cursor=bad"), 400, "invalid_cursor"},
      {get(svc, "/api/doc-library/resources/a%zz/outline"), 404, "not_found"},
      {get(svc, "/api/doc-library/index-map?q=%zz"), 400, "invalid_query"},
      {get(svc, "/api/doc-library/nothing"), 404, "not_found"},
      {get(svc, "/api/doc-library/seed"), 405, "method_not_allowed"},
      {post(svc, "/api/doc-library/recommendations", "[1]"), 400, "invalid_json"},
      {post(svc, "/api/doc-library/recommendations", R"({"persona":"x"})"), 400, "invalid_persona"},
      {post(svc, "/api/doc-library/seed", "{"), 400, "invalid_json"},
      {post(svc, "/api/doc-library/import", "{}"), 400, "missing_import_source"},
      {post(svc, "/api/doc-library/verify", "[]"), 400, "invalid_json"},
      {post(svc, "/api/doc-library/delete", R"({"doc_id":"no.such"})"), 404, "document_not_found"},
      {post(svc, "/api/doc-library/delete", R"({"doc_id":7})"), 400, "invalid_json"},
      {get(svc, "/api/projects/context"), 400, "missing_project_dir"},
      {get(svc, "/api/projects/context?project_dir=..%2F.."), 400, "invalid_project_dir"},
      {get(svc, "/api/projects/context?project_dir=%2Ftmp%00x"), 400, "invalid_project_dir"},
      {get(svc, "/api/projects/targets/validate?project_dir=project"), 400, "invalid_project_dir"},
      {get(svc, "/api/doc-library/resources//outline"), 404, "document_not_found"},
      {get(svc, "/api/doc-library/resources//content"), 404, "document_not_found"},
      {post(svc, "/api/projects/targets/init", "{}"), 400, "missing_project_dir"},
  };
  // A client that asks leave to send its body is told to go on.
  std::string continued = post(svc, "/api/doc-library/seed", "{}",
                               "Content-Type: application/json\r\nExpect: 100-continue\r\n");
  // The interim 100 Continue must come first and the final 200 follow on the same connection.
  EXPECT_TRUE(continued.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 ")) << continued;
  for (const Case& c : cases) {
    EXPECT_EQ(harness::statusOf(c.answer), c.status) << c.answer;
    auto body = json::parse(harness::bodyOf(c.answer));
    ASSERT_TRUE(body && body->isObject()) << c.answer;
    // ok must be true exactly when no error code is expected, and each error body's status field
    // must equal the HTTP status.
    EXPECT_EQ(body->isTrue("ok"), c.code.empty()) << c.answer;
    EXPECT_EQ(body->getString("error_code"), c.code) << c.answer;
    if (!c.code.empty()) {
      const json::Value* status = body->get("status");
      EXPECT_TRUE(status && status->asNumber() == c.status) << c.answer;
    }
  }
}

// Requests a web page or a rebinding name could send are refused; so are
// oversized and unlabelled ones. The service keeps serving afterwards.
TEST(Service, RefusesForeignAndOversizedRequests) {
  ShippedLibrary sb;
  // A 2000 ms request timeout bounds the case that announces 5000000 bytes but sends only one.
  ServiceProcess svc(sb.env, {"--listen", "127.0.0.1:0", "--request-timeout-ms", "2000"});
  ASSERT_TRUE(svc.started()) << svc.log();
  const std::string guide = "/api/doc-library/guide";
  // raw lets each case pick its own Host header, or none.
  auto raw = [&](const std::string& head) {
    return harness::rawExchange(svc.port(), "GET " + guide + " HTTP/1.1\r\n" + head + "Connection: close\r\n\r\n");
  };
  struct Case {
    std::string label, answer;
    int status;
  };
  const Case cases[] = {
      {"foreign host", raw("Host: evil.example\r\n"), 403},
      {"rebinding name", raw("Host: 127.0.0.1.evil.example:8080\r\n"), 403},
      {"no host", harness::rawExchange(svc.port(), "GET " + guide + " HTTP/1.0\r\n\r\n"), 403},
      {"foreign origin", get(svc, guide, "Origin: http://evil.example\r\n"), 403},
      {"null origin", get(svc, guide, "Origin: null\r\n"), 403},
      {"loopback origin", get(svc, guide, "Origin: http://localhost:3000\r\n"), 200},
      {"v6 host", raw("Host: [::1]:1234\r\n"), 200},
      {"capital host", raw("Host: LocalHost\r\n"), 200},
      {"two hosts", raw("Host: localhost\r\nHost: evil.example\r\n"), 400},
      {"two origins", get(svc, guide, "Origin: http://localhost\r\nOrigin: http://evil.example\r\n"), 400},
      {"post without type", post(svc, "/api/doc-library/seed", "{}", ""), 415},
      {"post as form", post(svc, "/api/doc-library/seed", "{}", "Content-Type: text/plain\r\n"), 415},
      {"post with charset", post(svc, "/api/doc-library/seed", "{}", "Content-Type: application/json; charset=utf-8\r\n"),
       200},
      {"big body announced",
       harness::rawExchange(svc.port(), "POST /api/doc-library/recommendations HTTP/1.1\r\nHost: localhost\r\n"
                                        "Content-Type: application/json\r\nContent-Length: 5000000\r\n\r\n{"),
       413},
      {"big header", raw("Host: localhost\r\nX-Filler: " + std::string(40000, 'a') + "\r\n"), 413},
      {"garbage", harness::rawExchange(svc.port(), "NOT HTTP AT ALL\r\n\r\n"), 400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(harness::statusOf(c.answer), c.status) << c.label << "\n" << c.answer;
    // Refusals must still carry a JSON object whose ok is not true.
    if (c.status != 200) {
      auto body = json::parse(harness::bodyOf(c.answer));
      EXPECT_TRUE(body && body->isObject() && !body->isTrue("ok")) << c.label;
    }
  }
  // A chunked body that grows past the limit is cut off too.
  std::string chunk = std::string("100000\r\n") + std::string(0x100000, 'x') + "\r\n";
  std::string chunked = harness::rawExchange(
      svc.port(), "POST /api/doc-library/recommendations HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                  "application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + chunk);
  EXPECT_EQ(harness::statusOf(chunked), 413) << chunked.substr(0, 200);

  // After all the refusals, an ordinary request is still served.
  EXPECT_EQ(harness::statusOf(get(svc, guide)), 200);
}

// A client that sends half a request and stalls is dropped when its time is
// up, and others are served meanwhile; past the connection limit a newcomer
// is closed unanswered.
TEST(Service, StalledClientsAndConnectionLimit) {
  ShippedLibrary sb;
  // At most three connections, and a 1500 ms limit for a request to arrive in full.
  ServiceProcess svc(sb.env, {"--listen", "127.0.0.1:0", "--request-timeout-ms", "1500", "--max-connections", "3"});
  ASSERT_TRUE(svc.started()) << svc.log();
  ASSERT_EQ(harness::statusOf(get(svc, "/api/doc-library/guide")), 200);  // the store is warm now
  // The request line and Host are sent without the blank line that ends the head, so this request
  // never completes.
  RawConnection stalled(svc.port());
  stalled.send("GET /api/doc-library/guide HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  RawConnection stalledBody(svc.port());
  // Content-Length announces 10 bytes but only one is sent.
  stalledBody.send("POST /api/doc-library/seed HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                   "Content-Length: 10\r\n\r\n{");
  // With two stalled connections open, this third one is still within the limit of three and must
  // be served.
  EXPECT_EQ(harness::statusOf(get(svc, "/api/doc-library/guide")), 200);
  {
    // This connection fills the third place; the get inside is a fourth, which must be closed with
    // nothing sent, so its answer is empty.
    RawConnection third(svc.port());
    std::this_thread::sleep_for(100ms);  // let the service count it
    std::string refused = get(svc, "/api/doc-library/guide");
    EXPECT_EQ(refused, "");
  }
  // Both stalled clients must be dropped by the 1500 ms timeout; 10 s leaves slack for a slow
  // machine.
  EXPECT_TRUE(stalled.closedWithin(10s));
  EXPECT_TRUE(stalledBody.closedWithin(10s));
  // Gives the service time to notice the closed connections before the last request is counted.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(harness::statusOf(get(svc, "/api/doc-library/guide")), 200);
}

// SIGTERM: idle connections are closed, a request under way is finished and
// answered, and the process exits 0.
TEST(Service, StopsCleanlyFinishingRequestsInFlight) {
  ShippedLibrary sb;
  ServiceProcess svc(sb.env);
  ASSERT_TRUE(svc.started()) << svc.log();
  RawConnection idle(svc.port());
  RawConnection busy(svc.port());
  // Content-Length is 2 but only "{" is sent, so this request is still under way when the signal
  // comes.
  busy.send("POST /api/doc-library/seed HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: 2\r\n\r\n{");
  // Gives the service time to accept both connections before the signal.
  std::this_thread::sleep_for(200ms);
  svc.signal(SIGTERM);
  EXPECT_TRUE(idle.closedWithin(5s));
  // The body is completed after SIGTERM; the service must still finish that request and answer it
  // with 200.
  busy.send("}");
  std::string answer = busy.readUntilClosed(10s);
  EXPECT_EQ(harness::statusOf(answer), 200) << answer;
  int status = svc.wait(10s);
  // -1 from wait means the process was not reaped within the 10 s.
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // After exit nothing may accept a connection on the port.
  EXPECT_NE(RawConnection(svc.port()).connected(), true);
}

// Intake and the project endpoints answer what the offline commands print;
// only the mode of the project answers differs.
TEST(Service, IntakeAndProjectCommandsAnswerAsOffline) {
  ShippedLibrary sb;
  ServiceProcess svc(sb.env);
  ASSERT_TRUE(svc.started()) << svc.log();
  const std::string docs = sb.root() + "/docs";
  // The inputs cover a plain document, a skill package with an extra file, and bad.md, which has
  // no version and no heading.
  harness::writeFile(docs + "/note.md",
                     "---\ndoc_id: team.note\nversion: 1.0.0\ntitle: Team note\nsummary: How the team ships.\n"
                     "targeting:\n  personas: [kelp-desktop]\n---\n"
                     "# Team note\n\n## Shipping\n\nWe ship on Fridays.\n");
  harness::writeFile(docs + "/pkg/SKILL.md",
                     "---\ndoc_id: team.skill\nversion: 2.0.0\ntitle: Team skill\n---\n# Skill\n\nSteps.\n");
  harness::writeFile(docs + "/pkg/notes/extra.md", "# Extra\n\nMore.\n");
  harness::writeFile(docs + "/bad.md", "---\ndoc_id: bad\n---\nno heading\n");
  const std::string project = sb.root() + "/project";
  // Two targets share the id "app", one cwd climbs out of the project and one port is 80, so
  // target validate has issues to report.
  harness::writeFile(project + "/nuv-deploy.json",
                     R"({"project_id":"demo","default_target_profile":"phyboard-am64x","targets":[)"
                     R"({"id":"app","cwd":"../up","web_port":80},{"id":"app","framebuffer":"/dev/fb0"}]})");
  harness::writeFile(project + "/go.mod", "module demo\n");

  // Runs the same args offline and attached from cwd; in project mode every "offline" string in
  // the expected text becomes "attached", the only difference the answers may show.
  auto compare = [&](std::vector<std::string> args, const std::string& cwd, bool projectMode) {
    std::string label;
    for (const std::string& a : args) label += a + " ";
    RunResult offline = sb.run(args, {}, "", cwd);
    RunResult online = sb.run(args, attached(svc), "", cwd);
    // Timestamps and digests are masked on both sides, since the preview's digest covers its
    // import time.
    std::string want = maskDigests(maskTimestamps(asAttachedPrints(offline.out)));
    if (projectMode) {
      for (size_t at = want.find("\"offline\""); at != std::string::npos; at = want.find("\"offline\"", at))
        want.replace(at, 9, "\"attached\"");
    }
    EXPECT_EQ(online.code, offline.code) << label;
    EXPECT_EQ(maskDigests(maskTimestamps(online.out)), want) << label;
    EXPECT_EQ(online.err, "") << label;
  };
  // Paths that do not exist are named absolute: the client sends the path
  // made absolute, and the refusal quotes it.
  for (std::string path : {std::string("note.md"), std::string("pkg"), std::string("bad.md"), docs + "/missing.md",
                           std::string("")}) {
    compare({"doc", "verify", path}, docs, false);
    compare({"doc", "import", path, "--dry-run"}, docs, false);
  }
  compare({"doc", "validate"}, docs, false);
  compare({"doc", "remove", "no.such"}, docs, false);
  compare({"doc", "remove", "../x"}, docs, false);
  compare({"context"}, project, true);
  // Run from the sandbox root, which has no manifest, with the board named on the command line.
  compare({"context", "--board", "desktop.host-os.native"}, sb.root(), true);
  compare({"target", "list"}, project, true);
  compare({"target", "validate"}, project, true);
  compare({"target", "validate"}, sb.root(), true);

  // Writes through the service land in the one store.
  RunResult imported = sb.run({"doc", "import", "note.md"}, attached(svc), "", docs);
  EXPECT_EQ(imported.code, 0) << imported.out;
  EXPECT_NE(sb.run({"doc", "list", "--all", "--q", "team"}).out.find("\"team.note\""), std::string::npos);
  RunResult again = sb.run({"doc", "import", "note.md"}, attached(svc), "", docs);
  EXPECT_EQ(again.json().getString("error_code"), "version_already_exists") << again.out;
  // Removal through the service must leave the offline store without the document.
  EXPECT_EQ(sb.run({"doc", "remove", "team.note"}, attached(svc)).code, 0);
  EXPECT_EQ(sb.run({"doc", "outline", "team.note"}).json().getString("error_code"), "document_not_found");
}

// The service killed between calls: the next call answers offline, without
// a word on standard error.
TEST(Service, KilledServiceFallsBackOffline) {
  ShippedLibrary sb;
  ServiceProcess svc(sb.env);
  ASSERT_TRUE(svc.started()) << svc.log();
  const std::vector<std::string> args = {"doc", "list", "--all", "--limit", "2"};
  RunResult before = sb.run(args, attached(svc));
  ASSERT_EQ(before.code, 0);
  // SIGKILL allows no clean-up, so the CLI meets a dead port rather than a closing service.
  svc.signal(SIGKILL);
  ASSERT_NE(svc.wait(10s), -1);
  // The env still points at the dead service's URL.
  RunResult after = sb.run(args, attached(svc));
  RunResult offline = sb.run(args);
  EXPECT_EQ(after.code, 0);
  EXPECT_EQ(after.err, "");
  // The fallback output must equal the offline output byte for byte.
  EXPECT_EQ(after.out, offline.out);
  EXPECT_EQ(after.out == before.out, false) << "the attached answer prints sorted keys, the offline one does not";
}

}  // namespace
