// Attached document commands against a scripted loopback server: the
// request each sub-command sends, the answers printed as they come, and the
// silent fall back to the local store when no usable answer arrives.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.h"
#include "harness/harness.h"

namespace {

using harness::Env;
using harness::Request;
using harness::Response;
using harness::RunResult;
using harness::Sandbox;

// Every scripted server answers with this body. Its keys are already in sorted order, so the
// printed compact answer must equal this exact string.
constexpr const char* kCanned = R"({"ok":true,"served":"by the backend"})";

// Values compared as printed: maps sort their keys whatever order they were built in.
std::string printed(const json::Value& v) { return json::writeCompact(v); }

// The requests the binary sends then carry the /api/doc-library prefix on their target, as the
// loop below checks.
Env attachedTo(const harness::LoopbackServer& server) {
  return {{"KELP_DOC_LIB_URL", server.url() + "/api/doc-library"}};
}

TEST(DocOnline, EachSubCommandSendsItsRequest) {
  Sandbox sb;
  harness::writeFile(sb.root() + "/pkg/kelp-doc.json", "{}");
  harness::writeFile(sb.root() + "/note.md", "# Note\n");
  const std::string root = sb.root();
  // Values chosen to show encoding: "a b" goes out as a+b, "x&y" as x%26y, and " 300" keeps its
  // leading space as +300. Each sub-command forwards only the filters it takes: index-map drops
  // --limit, and list drops stack, module, intent and concept.
  const std::string filterFlags[] = {"--persona", "kelp-arm", "--board", "b1", "--project-type", "pt",
                                     "--stack", "s1", "--module", "m1", "--kind", "doc", "--catalog", "cat",
                                     "--group", "g", "--tag", "t", "--source", "bundled", "--intent", "a b",
                                     "--concept", "c", "--q", "x&y", "--limit", "5", "--cursor", "i_2",
                                     "--max-bytes", " 300"};
  auto withFilters = [&](std::string sub) {
    std::vector<std::string> args = {"doc", std::move(sub)};
    args.insert(args.end(), std::begin(filterFlags), std::end(filterFlags));
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string method, target, body;  // body "" means none
  };
  // Query pairs come out sorted by key, with dashes turned into underscores. A document id in the
  // path is percent-encoded, with a space as %20 and a slash as %2F, and a missing id leaves an
  // empty segment. recommend sends neither --limit nor --soc-family, sends kelp-desktop when no
  // persona is given, and splits and trims KELP_STACKS. verify and import make paths absolute
  // against the sandbox root, as dir_path for a directory and file_path otherwise, even for a
  // missing file.
  const Case cases[] = {
      {{"doc", "guide"}, {}, "GET", "/guide", ""},
      {withFilters("index-map"), {}, "GET",
       "/index-map?board=b1&catalog=cat&concept=c&cursor=i_2&group=g&intent=a+b&kind=doc&max_bytes=+300"
       "&module=m1&persona=kelp-arm&project_type=pt&q=x%26y&source=bundled&stack=s1&tag=t",
       ""},
      {withFilters("list"), {}, "GET",
       "/resources?board=b1&catalog=cat&cursor=i_2&group=g&kind=doc&limit=5&max_bytes=+300&persona=kelp-arm"
       "&project_type=pt&q=x%26y&source=bundled&tag=t",
       ""},
      // Persona and board come from the environment unless --all is given;
      // project type only goes out as typed.
      {{"doc", "list"}, {{"KELP_PERSONA", "kelp-arm"}, {"KELP_BOARD_ID", "b2"}, {"KELP_PROJECT_TYPE", "pt"}},
       "GET", "/resources?board=b2&persona=kelp-arm", ""},
      {{"doc", "list", "--all"}, {{"KELP_PERSONA", "kelp-arm"}, {"KELP_BOARD_ID", "b2"}}, "GET", "/resources", ""},
      {{"doc", "outline", "a/b c"}, {}, "GET", "/resources/a%2Fb%20c/outline", ""},
      {{"doc", "manifest", "common.x"}, {}, "GET", "/resources/common.x/manifest", ""},
      {{"doc", "outline"}, {}, "GET", "/resources//outline", ""},
      {{"doc", "read", "x/y", "--section", "s 1", "--file", "f.md", "--cursor", "b_3", "--max-bytes", "12"},
       {}, "GET", "/resources/x%2Fy/content?cursor=b_3&file=f.md&max_bytes=12&section=s+1", ""},
      {{"doc", "recommend", "--limit", "3", "--soc-family", "am64"}, {}, "POST", "/recommendations",
       R"({"include_drafts":false,"modules":[],"persona":"kelp-desktop","stacks":[]})"},
      {{"doc", "recommend", "--include-drafts"},
       {{"KELP_PERSONA", "kelp-arm"}, {"KELP_BOARD_ID", "b1"}, {"KELP_PROJECT_TYPE", "pt"},
        {"KELP_STACKS", "c, rust"}, {"KELP_MODULES", "m"}},
       "POST", "/recommendations",
       R"({"board_id":"b1","include_drafts":true,"modules":["m"],"persona":"kelp-arm","project_type":"pt","stacks":["c","rust"]})"},
      {{"doc", "verify", "pkg"}, {}, "POST", "/verify",
       R"({"dir_path":")" + root + R"(/pkg","dry_run":true,"overwrite":false})"},
      {{"doc", "verify", "missing.md"}, {}, "POST", "/verify",
       R"({"dry_run":true,"file_path":")" + root + R"(/missing.md","overwrite":false})"},
      {{"doc", "verify"}, {}, "POST", "/verify", R"({"dry_run":true,"file_path":"","overwrite":false})"},
      {{"doc", "import", "note.md", "--overwrite"}, {}, "POST", "/import",
       R"({"dry_run":false,"file_path":")" + root + R"(/note.md","overwrite":true})"},
      {{"doc", "import", "pkg", "--dry-run"}, {}, "POST", "/verify",
       R"({"dir_path":")" + root + R"(/pkg","dry_run":true,"overwrite":false})"},
      {{"doc", "remove", "a/b"}, {}, "POST", "/delete", R"({"doc_id":"a/b"})"},
      {{"doc", "remove"}, {}, "POST", "/delete", R"({"doc_id":""})"},
      {{"doc", "seed", "--overwrite"}, {}, "POST", "/seed", R"({"overwrite":true})"},
      {{"doc", "seed"}, {}, "POST", "/seed", R"({"overwrite":false})"},
      {{"doc", "validate"}, {}, "GET", "/validate", ""},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh server, so requests() holds only that case's request.
    harness::LoopbackServer server([](const Request&) { return Response{200, kCanned}; });
    Env env = attachedTo(server);
    env.insert(c.env.begin(), c.env.end());
    RunResult r = sb.run(c.args, env);
    // Names the case in failure messages by its sub-command and first argument.
    std::string label = c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : "");
    EXPECT_EQ(r.code, 0) << label << r.err;
    EXPECT_EQ(r.err, "") << label;
    EXPECT_EQ(printed(r.json()), kCanned) << label << r.out;
    std::vector<Request> seen = server.requests();
    ASSERT_EQ(seen.size(), 1u) << label;
    const Request& req = seen[0];
    EXPECT_EQ(req.method, c.method) << label;
    EXPECT_EQ(req.target, "/api/doc-library" + c.target) << label;
    EXPECT_EQ(req.body, c.body) << label;
    // A request without a body must carry no content-type header, and one with a body is sent as
    // JSON.
    if (c.body.empty()) {
      EXPECT_FALSE(req.headers.contains("content-type")) << label;
    } else {
      EXPECT_EQ(req.headers.at("content-type"), "application/json") << label;
    }
  }
}

// Whatever the status, the backend's object is printed and its "ok" sets
// the exit code; a body that is not JSON becomes "invalid_json".
TEST(DocOnline, AnswersArePrintedWithTheirExitCodes) {
  Sandbox sb;
  // 6 plus 994 gives 1000 characters, so the cut of the error text to its first 300 characters
  // shows.
  const std::string html = "<html>" + std::string(994, 'x');
  struct Case {
    Response response;
    int code;
    json::Value printed;
  };
  // Error bodies for 404 and 500 are printed unchanged and exit 1 through their "ok". A 400 whose
  // body says ok true exits 0. An HTML page and a JSON array both become invalid_json, with the
  // body, or its first 300 characters, as the error.
  const Case cases[] = {
      {{404, R"({"ok":false,"status":404,"error_code":"document_not_found","error":"nope","retryable":false})"}, 1,
       json::parse(R"({"ok":false,"status":404,"error_code":"document_not_found","error":"nope","retryable":false})")
           .value()},
      {{500, R"({"ok":false})"}, 1, json::parse(R"({"ok":false})").value()},
      {{400, R"({"ok":true,"note":"odd"})"}, 0, json::parse(R"({"ok":true,"note":"odd"})").value()},
      {{200, html, "text/html"}, 1,
       json::Value(json::makeMap({{"ok", false}, {"error_code", "invalid_json"}, {"error", html.substr(0, 300)}}))},
      {{200, "[1,2]"}, 1,
       json::Value(json::makeMap({{"ok", false}, {"error_code", "invalid_json"}, {"error", "[1,2]"}}))},
  };
  for (const Case& c : cases) {
    // The handler captures c by reference, which holds because the server lives only for this
    // iteration.
    harness::LoopbackServer server([&](const Request&) { return c.response; });
    RunResult r = sb.run({"doc", "read", "some.doc"}, attachedTo(server));
    EXPECT_EQ(r.code, c.code) << c.response.body;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(printed(r.json()), printed(c.printed)) << r.out;
  }
}

// No connection, a time-out, a null body or a sub-command that is never
// forwarded: the local store answers, byte for byte as offline, and nothing
// is said about it.
TEST(DocOnline, FallsBackOfflineSilently) {
  Sandbox sb;
  sb.writeRepoFile("docs/library/common.note.md",
                   "---\ndoc_id: common.note\nversion: 1.0.0\ntitle: Note\n---\n# Note\n\nText.\n");
  // The offline run is the reference that every failed attached run must reproduce byte for byte.
  const std::vector<std::string> read = {"doc", "read", "common.note"};
  RunResult offline = sb.run(read);
  ASSERT_EQ(offline.code, 0) << offline.out;

  auto expectOffline = [&](const RunResult& r, const std::string& label) {
    EXPECT_EQ(r.code, offline.code) << label;
    EXPECT_EQ(r.out, offline.out) << label;
    EXPECT_EQ(r.err, "") << label;
  };
  // Nothing listens on this port, so the connection is refused.
  expectOffline(sb.run(read, {{"KELP_DOC_LIB_URL",
                               "http://127.0.0.1:" + std::to_string(harness::unusedPort()) + "/api/doc-library"}}),
                "refused");
  {
    harness::LoopbackServer server([](const Request&) { return Response{200, "null"}; });
    expectOffline(sb.run(read, attachedTo(server)), "null body");
    // The server was asked exactly once before the null answer led to the local store.
    EXPECT_EQ(server.requests().size(), 1u);
  }
  {
    Response hang;
    hang.hang = true;
    harness::LoopbackServer server([&](const Request&) { return hang; });
    // The fallback after a hang comes only after at least 3400 ms, so the client waits that long
    // for an answer.
    auto start = std::chrono::steady_clock::now();
    expectOffline(sb.run(read, attachedTo(server)), "time-out");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3400));
  }
  {
    harness::LoopbackServer server([](const Request&) { return Response{200, kCanned}; });
    // manifests is never forwarded: its attached output equals the local one, and the server sees
    // no request.
    RunResult local = sb.run({"doc", "manifests"});
    RunResult attached = sb.run({"doc", "manifests"}, attachedTo(server));
    EXPECT_EQ(attached.out, local.out);
    EXPECT_EQ(attached.code, 0);
    EXPECT_TRUE(server.requests().empty());
  }
}

}  // namespace
