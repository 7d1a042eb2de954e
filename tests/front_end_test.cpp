// The command front end through the real binary: help, version, refusals,
// streams and exit codes, and the doc context answer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "base/json.h"
#include "harness/harness.h"

namespace {

using harness::Response;
using harness::RunResult;
using harness::Sandbox;

// Compared byte for byte, including the UTF-8 dash and bullets.
const char kRootHelp[] =
    "dacecli — Environment-independent static CLI for the Dace workbench\n"
    "\n"
    "Usage: dacecli <group> <command> [options]\n"
    "\n"
    "Execution modes:\n"
    "  • Dace Desktop running (attached): full workbench command set\n"
    "  • Dace Desktop closed  (offline) : 'dacecli doc', 'dacecli context', and 'dacecli target list|validate'\n"
    "\n"
    "Groups:\n"
    "  context    Inspect project, target board hardware capabilities, host toolchains, and docs (online & offline)\n"
    "  target     Initialize, configure, list, validate, and remove targets in nuv-deploy.json\n"
    "  doc        Query, outline, read (L0-L3), import, and validate Local Document Library (online & offline)\n"
    "  config     Read, write, reset, and inspect workbench settings (requires Dace Desktop)\n"
    "  project    Create, import, inspect, configure, sync, and delete projects (requires Dace Desktop)\n"
    "  agent      Spawn, message, await, read answers, approve, or stop coding agents (requires Dace Desktop)\n"
    "  hardware   Query board connection, toolchains, digital twin, and boot state (requires Dace Desktop)\n"
    "  app        Build, deploy, control services, diagnose crashes, and inspect UI (requires Dace Desktop)\n"
    "  git        Inspect and clean merged branches, worktrees, and debug files (requires Dace Desktop)\n"
    "  provider   Check model providers, manage API keys, and inspect OAuth status (requires Dace Desktop)\n"
    "  schema     Print JSON Schema and valid enum values for commands/settings (requires Dace Desktop)\n"
    "  skill      Print or install the progressive Dace CLI agent skill (requires Dace Desktop)\n"
    "\n"
    "Exit codes: 0 ok | 1 op failed | 2 invalid args/policy | 3 Dace Desktop offline\n"
    "\n"
    "Next steps for agents:\n"
    "  • Doc commands & examples : dacecli doc --help\n"
    "  • L0 project doc map      : dacecli doc index-map\n";

// Printed for the doc group alone and for any help word or flag given under it.
const char kDocHelp[] =
    "dacecli doc — Shared Local Document Library (L0-L3 Progressive Disclosure)\n"
    "\n"
    "Usage: dacecli doc <command> [options]\n"
    "\n"
    "Read commands (auto-scoped to active project persona & board; work online & offline):\n"
    "  context                                              Show active auto-detected project filter & mode\n"
    "  index-map [--intent <q>] [--concept <c>] [--all]     L0: document graph, task routes & concepts\n"
    "  list [--q <text>] [--kind doc|skill] [--all]         L1: filtered resource list\n"
    "  search <words...> [--limit <n>] [--all]              L1: ranked sections answering the words\n"
    "  outline <doc_id>                                     L2: Markdown heading TOC & token sizes\n"
    "  manifest <doc_id>                                    L2: full manifest & SHA-256 blob digests\n"
    "  read <doc_id> [--section <id>] [--cursor <b_N>] [--max-bytes <n>]  L3: budgeted content slice\n"
    "  recommend                                            Ranked docs for the active project\n"
    "  validate                                             Validate bundled library documents\n"
    "\n"
    "Local management commands:\n"
    "  verify <file_or_dir>                                 Dry-run validation, overwrite & certification check (zero disk writes)\n"
    "  import <file_or_dir> [--overwrite] [--dry-run]       Import a .md or kelp-doc.json bundle locally\n"
    "  import-tree <dir> --prefix <id_prefix> [--version <v>] [--persona <p>]... [--tag <t>]... [--group <g>] [--dry-run] [--skip-refused]  Import or sync a whole Markdown tree\n"
    "  remove <doc_id>                                      Remove a document from the local library\n"
    "  seed [--overwrite]                                   Seed initial repository docs into the local library\n";

TEST(FrontEnd, HelpAndVersionTexts) {
  Sandbox sb;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string version = "dacecli 0.1.0 (native)\n";
  // "--json" before the group is dropped, so one or two of them alone leave no group and print
  // root help. "--help doc" still prints root help. Under doc, a help flag prints doc help even
  // after a sub-command, including an unknown one.
  const Case cases[] = {
      {{}, kRootHelp},
      {{"help"}, kRootHelp},
      {{"-h"}, kRootHelp},
      {{"--help", "doc"}, kRootHelp},
      {{"--json"}, kRootHelp},
      {{"--json", "--json"}, kRootHelp},
      {{"--version"}, version},
      {{"-v"}, version},
      {{"--json", "--version"}, version},
      {{"version", "--json"}, version},
      {{"doc"}, kDocHelp},
      {{"doc", "help"}, kDocHelp},
      {{"doc", "-h"}, kDocHelp},
      {{"doc", "read", "--help"}, kDocHelp},
      {{"doc", "no-such", "-h"}, kDocHelp},
  };
  for (const Case& c : cases) {
    // Root help and version read no environment: a refused URL does not
    // matter to them. The document help comes after the URL checks.
    bool docHelp = c.out == kDocHelp;
    RunResult r = sb.run(c.args, {{"KELP_DOC_LIB_URL", docHelp ? "" : "https://example.com"}});
    EXPECT_EQ(r.code, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "");
  }
}

TEST(FrontEnd, RefusalsGoToStandardErrorOnOneLine) {
  Sandbox sb;
  struct Case {
    std::vector<std::string> args;
    harness::Env env;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"doc", "list"}, {{"KELP_DOC_LIB_URL", " https://localhost:1 "}}, 2,
       R"({"error":"Refusing non-loopback KELP_DOC_LIB_URL: https://localhost:1","error_code":"unsafe_doc_lib_url","ok":false})"},
      {{"context"}, {{"KELP_DOC_LIB_URL", "localhost:8080"}}, 2,
       R"({"error":"Invalid KELP_DOC_LIB_URL: localhost:8080","error_code":"unsafe_doc_lib_url","ok":false})"},
      {{"target", "list"}, {{"KELP_BACKEND_URL", "http://10.0.0.1"}}, 2,
       R"({"error":"Refusing non-loopback KELP_BACKEND_URL: http://10.0.0.1","error_code":"unsafe_backend_url","ok":false})"},
      {{"nonsense"}, {}, 2,
       R"({"error":"Unknown command group 'nonsense'. Run 'dacecli --help'.","error_code":"unknown_group","ok":false})"},
      {{"doc", "--all", "list"}, {}, 2,
       R"({"error":"Command 'dacecli doc --all' is not supported. Run 'dacecli doc --help'.","error_code":"unsupported_command","ok":false})"},
      {{"doc", "fly"}, {}, 2,
       R"({"error":"Command 'dacecli doc fly' is not supported. Run 'dacecli doc --help'.","error_code":"unsupported_command","ok":false})"},
      {{"git"}, {}, 3,
       R"({"error":"Dace Desktop is not running. Full workbench commands ('dacecli git') require a running Dace Desktop instance; offline mode provides 'dacecli doc' only.","error_code":"kelp_not_running","hint":"Launch Dace Desktop to use full CLI capabilities, or run 'dacecli doc --help' offline.","mode":"offline","ok":false})"},
  };
  for (const Case& c : cases) {
    RunResult r = sb.run(c.args, c.env);
    EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + "\n");
  }
}

TEST(FrontEnd, WorkbenchGroupsFollowTheProbe) {
  Sandbox sb;
  // Three probe answers: ok true with 200, ok false with 200, and ok true with status 500. Only
  // the first counts as running.
  harness::LoopbackServer up([](const harness::Request&) { return Response{200, R"({"ok":true})"}; });
  harness::LoopbackServer half([](const harness::Request&) { return Response{200, R"({"ok":false})"}; });
  harness::LoopbackServer broken([](const harness::Request&) { return Response{500, R"({"ok":true})"}; });

  // A URL ending in a slash still gives one probe, a GET of /api/doc-library/guide without a
  // doubled slash. The probe succeeds, so mode is attached, and the group itself answers
  // not_implemented_yet with exit 2.
  RunResult r = sb.run({"agent", "spawn"}, {{"KELP_DOC_LIB_URL", up.url() + "/api/doc-library/"}});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            R"({"error":"Command group 'dacecli agent' is planned for the Dace Desktop control bridge (Phase 2). Currently available: 'dacecli doc'.","error_code":"not_implemented_yet","mode":"attached","ok":false})"
            "\n");
  ASSERT_EQ(up.requests().size(), 1u);
  EXPECT_EQ(up.requests()[0].target, "/api/doc-library/guide");
  EXPECT_EQ(up.requests()[0].method, "GET");

  // With only the backend URL set, the probe goes to its document-library guide.
  r = sb.run({"skill"}, {{"KELP_BACKEND_URL", up.url()}});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(up.requests().back().target, "/api/doc-library/guide");

  // ok false, or status 500 even with ok true, counts as not running and gives exit 3.
  for (const auto* server : {&half, &broken}) {
    r = sb.run({"schema"}, {{"KELP_DOC_LIB_URL", server->url() + "/api/doc-library"}});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("\"kelp_not_running\""), std::string::npos);
  }
  // Nothing listens on this port, so the probe fails and the exit code is 3.
  r = sb.run({"hardware"}, {{"KELP_DOC_LIB_URL", "http://127.0.0.1:" + std::to_string(harness::unusedPort())}});
  EXPECT_EQ(r.code, 3);
}

TEST(FrontEnd, ProbeOfAStalledBackendGivesUpInTime) {
  Sandbox sb;
  // One server never answers; the other sends its answer slowly.
  harness::LoopbackServer hanging([](const harness::Request&) {
    Response r;
    r.hang = true;
    return r;
  });
  harness::LoopbackServer trickling([](const harness::Request&) {
    Response r{200, R"({"ok":true})"};
    r.trickleMillis = 100;  // the answer would take about 10 s
    return r;
  });
  for (const auto* server : {&hanging, &trickling}) {
    // Both probes must give up in under 4 s with exit code 3, whichever way the answer stalls.
    auto start = std::chrono::steady_clock::now();
    RunResult r = sb.run({"app"}, {{"KELP_DOC_LIB_URL", server->url()}});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.code, 3);
    EXPECT_LT(took, std::chrono::milliseconds(4000));
  }
}

TEST(FrontEnd, DocContextReportsModeAgentModeAndFilterInOrder) {
  Sandbox sb;
  harness::LoopbackServer up([](const harness::Request&) { return Response{200, R"({"ok":true})"}; });
  // Inputs with stray spaces and a duplicate: stacks "go, rust,go" become ["go","rust"], board "
  // b1 " becomes "b1", and the URL and data dir lose their outer spaces while the URL keeps its
  // trailing slash.
  RunResult r = sb.run({"doc", "context", "--stack", "go, rust,go", "--board", " b1 "},
                       {{"KELP_DOC_LIB_URL", std::string(" ").append(up.url()).append("/api/doc-library/ ")},
                        {"KELP_CLI_AGENT_MODE", "1"},
                        {"KELP_DATA_DIR", " /tmp/x "},
                        {"KELP_PERSONA", "kelp-arm"}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // Top-level members come sorted, while the context members keep a fixed order, persona first and
  // unscoped last. projectType and modules are empty because nothing here sets them.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"agent_mode\": true,\n"
            "  \"cli\": \"kelpcli\",\n"
            "  \"context\": {\n"
            "    \"persona\": \"kelp-arm\",\n"
            "    \"projectType\": \"\",\n"
            "    \"board\": \"b1\",\n"
            "    \"stacks\": [\n"
            "      \"go\",\n"
            "      \"rust\"\n"
            "    ],\n"
            "    \"modules\": [],\n"
            "    \"unscoped\": false\n"
            "  },\n"
            "  \"data_dir\": \"/tmp/x\",\n"
            "  \"doc_lib_url\": \"" + up.url() + "/api/doc-library/\",\n"
            "  \"group\": \"doc\",\n"
            "  \"mode\": \"attached\",\n"
            "  \"ok\": true,\n"
            "  \"runtime\": \"native\",\n"
            "  \"version\": \"0.1.0\"\n"
            "}\n");

  // The probe fails: offline, even though the URL is set. Agent mode needs exactly "1".
  harness::LoopbackServer down([](const harness::Request&) { return Response{200, R"({"ok":false})"}; });
  // The URL is set, but the probe's ok false makes the mode offline.
  r = sb.run({"doc", "context"}, {{"KELP_DOC_LIB_URL", down.url()}, {"KELP_CLI_AGENT_MODE", " 1"}});
  json::Value v = r.json();
  EXPECT_EQ(v.getString("mode"), "offline");
  // " 1" is not "1", so agent_mode is false.
  EXPECT_FALSE(v.get("agent_mode")->asBool());
  // data_dir is still a string in this run, which passes no KELP_DATA_DIR.
  EXPECT_TRUE(v.get("data_dir")->isString());
  // An empty KELP_DATA_DIR reports data_dir as null, and with no URL passed doc_lib_url is null
  // too.
  v = sb.run({"doc", "context"}, {{"KELP_DATA_DIR", ""}}).json();
  EXPECT_TRUE(v.get("data_dir")->isNull());
  EXPECT_TRUE(v.get("doc_lib_url")->isNull());
}

// The filter as the doc context answer reports it.
json::Value contextOf(const Sandbox& sb, std::vector<std::string> flags, const harness::Env& env,
                      const std::string& cwd) {
  // Runs in the given working directory, where the manifest search starts. Returns a null value
  // when the answer has no context member.
  std::vector<std::string> args{"doc", "context"};
  args.insert(args.end(), flags.begin(), flags.end());
  json::Value answer = sb.run(args, env, {}, cwd).json();
  const json::Value* ctx = answer.get("context");
  return ctx ? *ctx : json::Value();
}

// toMapDeep sorts the keys before printing, so the expected strings below list context members
// alphabetically, not in their printed order.
std::string compact(const json::Value& v) { return json::writeCompact(json::toMapDeep(v)); }

TEST(FrontEnd, AutoContextFromFlagsEnvironmentAndProjectManifest) {
  Sandbox sb;
  const std::string proj = sb.root() + "/proj";
  const std::string deep = proj + "/a/b";
  const std::string tooDeep = proj + "/a/b/c";
  harness::writeFile(tooDeep + "/.keep", "");
  // The first target sets project type and board ("board.x" once trimmed), and the top-level
  // project_type is not used because that target has one. Stacks come from each object target's
  // lang, trimmed and without repeats, so " rust " and "rust" give one entry, and the string entry
  // is skipped. Persona kelp-arm results although the manifest never names it.
  harness::writeFile(proj + "/nuv-deploy.json", R"({
    "project_type": "ignored-when-target-has-one",
    "targets": [
      {"project_type": "arm-embedded-app", "target_profile": " board.x ", "lang": "rust"},
      {"lang": " rust "}, {"lang": "c"}, "not-an-object"
    ]})");

  struct Case {
    std::vector<std::string> flags;
    harness::Env env;
    std::string cwd;
    std::string want;
  };
  // With no manifest found, every field stays empty: the context reports persona "", whereas
  // recommend falls back to kelp-desktop.
  const Case cases[] = {
      {{}, {}, proj,
       R"({"board":"board.x","modules":[],"persona":"kelp-arm","projectType":"arm-embedded-app","stacks":["rust","c"],"unscoped":false})"},
      // Two levels up is found; three is not.
      {{}, {}, deep,
       R"({"board":"board.x","modules":[],"persona":"kelp-arm","projectType":"arm-embedded-app","stacks":["rust","c"],"unscoped":false})"},
      {{}, {}, tooDeep,
       R"({"board":"","modules":[],"persona":"","projectType":"","stacks":[],"unscoped":false})"},
      // "all" switches the automatic part off, but flags still count.
      {{"--all", "--board", "b9"}, {{"KELP_PERSONA", "kelp-arm"}, {"KELP_STACKS", "go"}}, proj,
       R"({"board":"b9","modules":[],"persona":"","projectType":"","stacks":[],"unscoped":true})"},
      // Stacks from the environment are never extended from the manifest.
      {{"--module", "m1,m2"}, {{"KELP_STACKS", "go"}}, proj,
       R"({"board":"board.x","modules":["m1","m2"],"persona":"kelp-arm","projectType":"arm-embedded-app","stacks":["go"],"unscoped":false})"},
      // A desktop persona clears the board from any source.
      {{"--persona", "kelp-desktop", "--board", "b1"}, {}, proj,
       R"({"board":"","modules":[],"persona":"kelp-desktop","projectType":"arm-embedded-app","stacks":["rust","c"],"unscoped":false})"},
      // Board from the environment and no manifest: the persona stays empty.
      {{}, {{"KELP_BOARD_ID", "env-board"}}, tooDeep,
       R"({"board":"env-board","modules":[],"persona":"","projectType":"","stacks":[],"unscoped":false})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact(contextOf(sb, c.flags, c.env, c.cwd)), c.want) << ::testing::PrintToString(c.flags);
  }
}

TEST(FrontEnd, AutoContextDesktopProfilesAndSkippedManifests) {
  Sandbox sb;
  const std::string host = sb.root() + "/host";
  // A desktop target profile gives persona kelp-desktop and no board, while the lang still fills
  // stacks.
  harness::writeFile(host + "/nuv-deploy.json",
                     R"({"targets":[{"target_profile":"desktop.host-os.native","lang":"ts"}]})");
  EXPECT_EQ(compact(contextOf(sb, {}, {}, host)),
            R"({"board":"","modules":[],"persona":"kelp-desktop","projectType":"","stacks":["ts"],"unscoped":false})");

  const std::string other = sb.root() + "/other";
  // A default_target_profile with no targets sets nothing, not even the persona.
  harness::writeFile(other + "/nuv-deploy.json", R"({"default_target_profile":"desktop.remote","targets":[]})");
  EXPECT_EQ(compact(contextOf(sb, {}, {}, other)),
            R"({"board":"","modules":[],"persona":"","projectType":"","stacks":[],"unscoped":false})");

  // An array manifest is skipped and the parent's is used; "applications"
  // stands in for "targets".
  const std::string child = sb.root() + "/parent/child";
  harness::writeFile(child + "/nuv-deploy.json", "[1,2]");
  harness::writeFile(sb.root() + "/parent/nuv-deploy.json",
                     R"({"applications":[{"project_type":"desktop-app"}]})");
  // The parent's project type desktop-app gives persona kelp-desktop.
  EXPECT_EQ(compact(contextOf(sb, {}, {}, child)),
            R"({"board":"","modules":[],"persona":"kelp-desktop","projectType":"desktop-app","stacks":[],"unscoped":false})");

  // A Latin-1 byte in an unrelated text does not cost the whole manifest.
  const std::string latin = sb.root() + "/latin";
  // The \xe9 byte on its own is not valid UTF-8, yet the targets are still read, giving kelp-arm
  // and stack c.
  harness::writeFile(latin + "/nuv-deploy.json",
                     "{\"name\":\"Caf\xe9\",\"targets\":[{\"project_type\":\"arm-embedded-app\",\"lang\":\"c\"}]}");
  EXPECT_EQ(compact(contextOf(sb, {}, {}, latin)),
            R"({"board":"","modules":[],"persona":"kelp-arm","projectType":"arm-embedded-app","stacks":["c"],"unscoped":false})");

  // A pipe named like the manifest is not read (opening it would block the
  // call); the parent's manifest is used instead.
  const std::string piped = sb.root() + "/latin/piped";
  std::filesystem::create_directories(piped);
  // The pipe sits in latin/piped, so the manifest used is latin's, the same as in the previous
  // case.
  ASSERT_EQ(::mkfifo((piped + "/nuv-deploy.json").c_str(), 0644), 0);
  EXPECT_EQ(compact(contextOf(sb, {}, {}, piped)),
            R"({"board":"","modules":[],"persona":"kelp-arm","projectType":"arm-embedded-app","stacks":["c"],"unscoped":false})");
}

TEST(FrontEnd, DocCommandExitCodeFollowsOk) {
  Sandbox sb;
  // A "--json" after the first kept token reaches the command as a flag.
  RunResult r = sb.run({"--json", "doc", "seed", "--json"});
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(r.json().isNull());
  json::Value v = r.json();
  const json::Value* ok = v.get("ok");
  ASSERT_TRUE(ok && ok->isBool());
  // Exit 0 only when ok is true and 1 otherwise, whatever seed achieves in this sandbox. The
  // output ends with a newline.
  EXPECT_EQ(r.code, ok->asBool() ? 0 : 1);
  EXPECT_EQ(r.out.back(), '\n');
}

}  // namespace
