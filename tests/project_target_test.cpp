// The `target` group through the real binary: help, refusals, the requests
// sent to the backend, attached and offline list and validate, and that no
// command ever writes to the project.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "base/json.h"
#include "harness/harness.h"
#include "project_support.h"

namespace {

namespace fs = std::filesystem;
using harness::RunResult;
using harness::Sandbox;
using project_test::compact;

// The exact help text of the group, byte for byte. Every help spelling in HelpText must print
// exactly this on stdout with exit 0, so any change to the command's help has to be copied here.
const char kTargetHelp[] =
    "kelpcli target — Manage and validate project targets in nuv-deploy.json\n"
    "\n"
    "Usage: kelpcli target <command> [options]\n"
    "\n"
    "Commands:\n"
    "  init --board <profile_id> [--project <dir>] [--force]\n"
    "      Create a minimal nuv-deploy.json manifest (ask the user for permission first if missing)\n"
    "  set <id> [options]\n"
    "      Create or update a target entry with board-aware defaults and strict validation\n"
    "  remove <id> [--project <dir>]\n"
    "      Remove a target entry from nuv-deploy.json\n"
    "  list [--project <dir>]\n"
    "      List configured targets for the project (online & offline)\n"
    "  validate [--project <dir>]\n"
    "      Validate nuv-deploy.json targets against installed board capabilities (online & offline)\n"
    "\n"
    "Common flags for 'target set':\n"
    "  -p, --project <dir>          Project root directory (defaults to CWD)\n"
    "  --board, --profile <id>      Target board profile ID\n"
    "  --lang <stack>               Target language/stack (e.g. rust, go, c, cpp, ts-react-web)\n"
    "  --type <project_type>        Project type (e.g. arm-embedded-app, desktop-app)\n"
    "  --mode <mode>                Execution mode (service, one-shot, host-run, etc.)\n"
    "  --abi <abi>                  Target ABI (e.g. musl, gnu.2.30, host-native)\n"
    "  --cwd <rel_dir>              Target working directory relative to project root (default '.')\n"
    "  --build-cmd <cmd>            Build command override\n"
    "  --run-cmd <cmd>              Host run command override\n"
    "  --artifact <rel_path>        Host build artifact relative path\n"
    "  --target-bin-path <path>     Remote deploy binary path on target board\n"
    "  --framebuffer <dev>          Framebuffer device (e.g. /dev/fb0) if board has fbdev module\n"
    "  --web-port <port>            HTTP preview port (1024-65535)\n"
    "  --safe-state-cmd <cmd>       Safe-state shutdown command on board\n"
    "  --create-manifest            Allow creating nuv-deploy.json if missing (after user approval)\n";

// Builds a loopback URL on a port the harness reports as free, so a connection attempt fails. This
// stands for a backend that is configured but not reachable, unlike an empty URL, which means no
// backend is configured at all.
std::string unusedURL() { return "http://127.0.0.1:" + std::to_string(harness::unusedPort()); }

// Four spellings must all print the help: the bare group, "help" with a leading --json (which does
// not switch the output to JSON), --help after the unknown sub-command "fly", and -h after init
// with a stray positional. Asking for help always wins over running or refusing the sub-command.
TEST(TargetCommand, HelpText) {
  Sandbox sb;
  const std::vector<std::string> cases[] = {
      {"target"}, {"--json", "target", "help"}, {"target", "fly", "--help"}, {"target", "init", "x", "-h"}};
  for (const auto& args : cases) {
    RunResult r = sb.run(args);
    EXPECT_EQ(r.code, 0) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, kTargetHelp) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
  }
}

// Covers every way a target command stops before it sends any request, and the exit code and
// output stream each one uses.
TEST(TargetCommand, Refusals) {
  Sandbox sb;
  auto backend = project_test::cannedBackend(200, R"({"ok":true})");
  struct Case {
    std::vector<std::string> args;
    std::string backendURL;
    int code;
    std::string out, err;
  };
  // Builds the one-line stderr JSON expected when no backend URL is set. Its keys appear in sorted
  // order (error, error_code, mode, ok), and a trailing newline ends it.
  auto notRunning = [](const std::string& sub) {
    return R"({"error":"Dace Desktop is not running. 'dacecli target )" + sub +
           R"(' requires a running Dace backend.","error_code":"kelp_not_running","mode":"offline","ok":false})"
           "\n";
  };
  // The order of checks is visible here. With an empty URL, a bare "set" exits 3 for the missing
  // backend before the id is checked. With a backend, the missing id gives exit 2 on stdout as
  // indented JSON. A blank --id and a blank positional both count as missing. An unknown first
  // token, even a flag such as --board, is refused as a sub-command on stderr with exit 2, whether
  // or not a backend is set.
  const Case cases[] = {
      {{"target", "init", "--board", "b"}, "", 3, "", notRunning("init")},
      {{"target", "set"}, "", 3, "", notRunning("set")},  // before the id check
      {{"target", "remove", "--json"}, "", 3, "", notRunning("remove")},
      {{"target", "set", "--lang", "go"}, backend->url(), 2,
       "{\n  \"code\": \"MISSING_TARGET_ID\",\n  \"error\": \"Target id is required: kelpcli target set <id> "
       "[options]\",\n  \"ok\": false\n}\n",
       ""},
      {{"target", "remove", "--id", " ", " "}, backend->url(), 2,
       "{\n  \"code\": \"MISSING_TARGET_ID\",\n  \"error\": \"Target id is required: kelpcli target remove "
       "<id>\",\n  \"ok\": false\n}\n",
       ""},
      {{"target", "deploy"}, "", 2, "",
       R"({"error":"Command 'kelpcli target deploy' is not supported. Run 'kelpcli target --help'.","error_code":"unsupported_command","ok":false})"
       "\n"},
      // The sub-command is quoted as typed, placeholders included.
      {{"target", "{cli}", "x"}, backend->url(), 2, "",
       R"({"error":"Command 'kelpcli target {cli}' is not supported. Run 'kelpcli target --help'.","error_code":"unsupported_command","ok":false})"
       "\n"},
      {{"target", "--board"}, "", 2, "",
       R"({"error":"Command 'kelpcli target --board' is not supported. Run 'kelpcli target --help'.","error_code":"unsupported_command","ok":false})"
       "\n"},
  };
  // Every run sets the backend variable explicitly. An empty value is the "not configured" case
  // that produces the notRunning refusals above.
  for (const Case& c : cases) {
    RunResult r = sb.run(c.args, {{"KELP_BACKEND_URL", c.backendURL}});
    EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
  }
  // None of the refusals reached the backend, so all of these checks run before any request is
  // built.
  EXPECT_TRUE(backend->requests().empty());

  // A backend that cannot be reached, answers null or does not answer in time.
  auto nullBackend = project_test::cannedBackend(200, "null");
  // A server that never answers, so the command has to give up on its own timeout instead of
  // waiting forever.
  harness::LoopbackServer hanging([](const harness::Request&) {
    harness::Response r;
    r.hang = true;
    return r;
  });
  // Three ways to fail: a port with nothing listening, a 200 answer whose body is JSON null, and a
  // hang. All must be reported the same way as an unreachable backend: exit 3, empty stdout,
  // error_code kelp_not_running, mode offline.
  const std::pair<std::string, const char*> unanswered[] = {
      {unusedURL(), "init"}, {unusedURL(), "set"}, {nullBackend->url(), "remove"}, {hanging.url(), "set"}};
  for (const auto& [url, sub] : unanswered) {
    RunResult r = sb.run({"target", sub, "app"}, {{"KELP_BACKEND_URL", url}});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "");
    // The error text after the fixed prefix depends on how the call failed, so only the prefix is
    // compared and the test only requires that some detail follows it.
    json::Value err = *json::parse(r.err);
    EXPECT_EQ(err.getString("error_code"), "kelp_not_running");
    EXPECT_EQ(err.getString("mode"), "offline");
    EXPECT_TRUE(err.getString("error").starts_with("Failed to reach Dace backend: ")) << r.err;
    EXPECT_GT(err.getString("error").size(), std::string_view("Failed to reach Dace backend: ").size());
    // The first newline must also be the last character, so stderr holds exactly one line of JSON.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);  // one line
  }
}

// The request a write command sends, and how its answer is printed.
struct Sent {
  // Exit code and printed output of the command run.
  RunResult result;
  // The first request the backend saw, or a default-constructed Request when the command sent
  // nothing.
  harness::Request request;
};

// Starts a fresh canned backend for each call, so the requests it records belong to this run only.
// It prepends "target" to args. The default 200 {"ok":true} answer lets write commands succeed.
// The request is copied out before the backend is destroyed on return.
Sent sendWrite(const Sandbox& sb, std::vector<std::string> args, int status = 200,
               std::string body = R"({"ok":true})") {
  auto backend = project_test::cannedBackend(status, body);
  args.insert(args.begin(), "target");
  RunResult r = sb.run(args, {{"KELP_BACKEND_URL", backend->url()}});
  std::vector<harness::Request> seen = backend->requests();
  // Only the first request is kept, because each write command is expected to send a single POST.
  return {r, seen.empty() ? harness::Request{} : seen.front()};
}

// Checks which JSON body "set" sends to the upsert endpoint, one flag at a time. The project
// directory is never created, which shows that set passes the -p value through as project_dir
// without needing it to exist.
TEST(TargetCommand, SetBodyFlagByFlag) {
  Sandbox sb;
  const std::string proj = project_test::projectDir(sb, "p");
  // The project_dir member as it appears in sorted compact output, spliced between the
  // neighbouring keys in alphabetical order.
  const std::string pd = R"("project_dir":")" + proj + "\"";
  struct Case {
    std::vector<std::string> args;
    std::string want;  // the body, compact, keys sorted
  };
  // Read the cases this way. The id is trimmed (" app " becomes "app", " flag-id " becomes
  // "flag-id"), while name and cwd keep their spaces. --board beats --profile, --type beats
  // --project-type and --artifact beats --host-artifact, whatever their order on the line.
  // --web-port " 8080 " becomes the number 8080. An explicit empty --board= still beats --profile
  // p, so target_profile is "". --name followed by another flag gets "".
  const Case cases[] = {
      {{"set", " app ", "-p", proj}, "{\"id\":\"app\"," + pd + "}"},
      // Every flag, with the first of each pair winning over its alternative
      // and the id flag over the positional id; values are sent untrimmed.
      {{"set", "pos", "--id", " flag-id ", "--project", proj, "--name", " N ", "--profile", "p", "--board", "b",
        "--lang", "rust", "--project-type", "pt", "--type", "t", "--mode", "service", "--abi", "musl", "--cwd",
        " ./x ", "--build-cmd", "make all", "--run-cmd", "./run", "--host-artifact", "ha", "--artifact", "a",
        "--target-bin-path", "/usr/bin/x", "--framebuffer", "/dev/fb0", "--web-port", " 8080 ",
        "--safe-state-cmd", "off", "--create-manifest"},
       R"({"abi":"musl","build_cmd":"make all","create_manifest":true,"cwd":" ./x ","framebuffer":"/dev/fb0","host_artifact":"a","id":"flag-id","lang":"rust","mode":"service","name":" N ",)" +
           pd +
           R"(,"project_type":"t","run_cmd":"./run","safe_state_cmd":"off","target_bin_path":"/usr/bin/x","target_profile":"b","web_port":8080})"},
      // The alternatives alone; a flag without a value sends the empty text;
      // a switch valued false is off and sends nothing.
      {{"set", "app", "-p", proj, "--profile", "p", "--project-type", "pt", "--host-artifact", "ha", "--name",
        "--create-manifest=false"},
       R"({"host_artifact":"ha","id":"app","name":"",)" + pd +
           R"(,"project_type":"pt","target_profile":"p"})"},
      {{"set", "app", "-p", proj, "--board=", "--profile", "p"}, R"({"id":"app",)" + pd + R"(,"target_profile":""})"},
  };
  // Every case must POST JSON to the upsert path. The body is compared after sorting keys, so the
  // order in which the command writes members does not matter.
  for (const Case& c : cases) {
    Sent s = sendWrite(sb, c.args);
    EXPECT_EQ(s.result.code, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(s.request.method, "POST");
    EXPECT_EQ(s.request.target, "/api/projects/targets/upsert");
    EXPECT_EQ(s.request.headers["content-type"], "application/json");
    auto body = json::parse(s.request.body);
    ASSERT_TRUE(body) << s.request.body;
    EXPECT_EQ(compact(*body), c.want) << ::testing::PrintToString(c.args);
  }
}

// How the port text reads is checked beside the code; here only that both
// forms, and a flag without a value, reach the backend.
TEST(TargetCommand, SetWebPortAsSent) {
  // No -p is given here, so the project defaults to the working directory. Only the web_port
  // member is examined.
  Sandbox sb;
  struct Case {
    std::vector<std::string> flags;
    std::string want;
  };
  // Text that reads as an integer after trimming is sent as a number. Other text, including the
  // empty value of a bare --web-port, is sent as a JSON string rather than refused here.
  const Case cases[] = {
      {{"--web-port", " 8080 "}, "8080"}, {{"--web-port", "abc"}, "\"abc\""}, {{"--web-port"}, "\"\""}};
  for (const Case& c : cases) {
    std::vector<std::string> args{"set", "app"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Sent s = sendWrite(sb, args);
    auto body = json::parse(s.request.body);
    ASSERT_TRUE(body) << s.request.body;
    // The key must be present even for a bare flag, so that an empty port reaches the backend and
    // is not silently dropped.
    ASSERT_TRUE(body->get("web_port")) << s.request.body;
    EXPECT_EQ(compact(*body->get("web_port")), c.want) << ::testing::PrintToString(c.flags);
  }
}

// Bodies for init and remove, and the endpoint each one posts to.
TEST(TargetCommand, InitAndRemoveBodies) {
  Sandbox sb;
  const std::string proj = project_test::projectDir(sb, "p");
  const std::string pd = R"("project_dir":")" + proj + "\"";
  struct Case {
    std::vector<std::string> args;
    std::string target, want;
  };
  // init always sends force and target_profile, so with no board the profile is "". --profile " p
  // " is trimmed to "p". --project-id is trimmed, and it is left out entirely when blank. --board
  // beats --profile. remove sends only id and project_dir, ignoring unrelated flags such as
  // --lang, and --id beats the positional id.
  const Case cases[] = {
      {{"init", "-p", proj}, "/api/projects/targets/init", R"({"force":false,)" + pd + R"(,"target_profile":""})"},
      {{"init", "-p", proj, "--profile", " p ", "--force", "--project-id", " demo "}, "/api/projects/targets/init",
       R"({"force":true,)" + pd + R"(,"project_id":"demo","target_profile":"p"})"},
      {{"init", "-p", proj, "--board", " b ", "--profile", "p", "--project-id", " "}, "/api/projects/targets/init",
       R"({"force":false,)" + pd + R"(,"target_profile":"b"})"},
      {{"remove", "old", "-p", proj, "--lang", "ignored"}, "/api/projects/targets/remove",
       R"({"id":"old",)" + pd + "}"},
      {{"remove", "pos", "--id", "flag", "-p", proj}, "/api/projects/targets/remove", R"({"id":"flag",)" + pd + "}"},
  };
  for (const Case& c : cases) {
    Sent s = sendWrite(sb, c.args);
    EXPECT_EQ(s.request.target, c.target);
    auto body = json::parse(s.request.body);
    ASSERT_TRUE(body) << s.request.body;
    EXPECT_EQ(compact(*body), c.want) << ::testing::PrintToString(c.args);
  }
}

// Maps the backend's status and body to the exit code and printed JSON for each write command.
TEST(TargetCommand, WriteAnswersAndExitCodes) {
  Sandbox sb;
  // A non-JSON body longer than 300 characters. The printed error holds only its first 300.
  const std::string html(500, '<');
  struct Case {
    int status;
    std::string body;
    int code;
    std::string want;
  };
  // A 2xx answer with ok true exits 0. A 2xx answer with ok false or no ok at all exits 1. Status
  // 400 exits 2 whatever ok says. A non-JSON body is wrapped as an invalid_json error and exits 1
  // for 200 and 2 for 400. JSON bodies are printed as received, apart from key order.
  const Case cases[] = {
      {200, R"({"ok":true,"target":{"id":"app"}})", 0, R"({"ok":true,"target":{"id":"app"}})"},
      {201, R"({"ok":true})", 0, R"({"ok":true})"},
      {200, R"({"ok":false,"error":"no"})", 1, R"({"error":"no","ok":false})"},
      {200, R"({"result":1})", 1, R"({"result":1})"},
      {400, R"({"ok":true})", 2, R"({"ok":true})"},
      {400, R"({"ok":false,"issues":[]})", 2, R"({"issues":[],"ok":false})"},
      {200, html, 1, R"({"error":")" + html.substr(0, 300) + R"(","error_code":"invalid_json","ok":false})"},
      {400, "oops", 2, R"({"error":"oops","error_code":"invalid_json","ok":false})"},
  };
  // Sub-commands used in rotation across the cases, so all three share the same answer handling.
  const char* subs[] = {"init", "set", "remove"};
  for (const Case& c : cases) {
    // The index of the case modulo 3 picks the sub-command. For example, index 6 (the long
    // non-JSON body) runs init and index 7 ("oops") runs set.
    const char* sub = subs[(&c - cases) % 3];
    // The positional "app" is stray for init but harmless, because init sends no id.
    Sent s = sendWrite(sb, {sub, "app", "--json"}, c.status, c.body);
    EXPECT_EQ(s.result.code, c.code) << sub << " " << c.body;
    EXPECT_EQ(s.result.err, "");
    EXPECT_EQ(compact(s.result.json()), c.want);
    // Output is always indented JSON on stdout, so the --json flag leaves the format unchanged.
    EXPECT_EQ(s.result.out, json::writeIndented(s.result.json()));  // "--json" changes nothing
  }
}

// list and validate with a backend attached: the GET each one sends, and how the answer is
// reshaped.
TEST(TargetCommand, AttachedListAndValidate) {
  Sandbox sb;
  // The directory name contains a space, so the query string must encode it as '+'.
  const std::string proj = project_test::projectDir(sb, "p q");
  // Created because the command is run with this directory as its working directory.
  fs::create_directories(proj);
  // The backend says ok false but still holds a target list, so list reports ok true and exits 0.
  // project_path comes from the backend's "path" ("/srv/p"), not from the local directory, and
  // unknown members such as "extra" are dropped.
  const std::string context =
      R"({"ok":false,"data":{"project":{"path":"/srv/p","manifest_present":true,"needs_manifest_init":false,
          "default_target_profile":"b1","configured_targets":[{"id":"app"}],"extra":1}}})";
  struct Case {
    std::string sub;
    int status;
    std::string body;
    int code;
    std::string want;
  };
  const Case cases[] = {
      // list: the projection when the answer holds a target list, whatever
      // the backend's "ok"; status 400 prints the body; an answer without a
      // list is a failure, never an ok with null targets.
      {"list", 200, context, 0,
       R"({"default_target_profile":"b1","manifest_present":true,"mode":"attached","needs_manifest_init":false,"ok":true,"project_path":"/srv/p","targets":[{"id":"app"}]})"},
      {"list", 200, R"({"ok":true})", 1,
       R"({"error":"The backend's project context holds no target list.","error_code":"invalid_backend_answer","mode":"attached","ok":false})"},
      {"list", 200, R"({"ok":true,"data":{"project":{"path":"/p","configured_targets":null}}})", 1,
       R"({"error":"The backend's project context holds no target list.","error_code":"invalid_backend_answer","mode":"attached","ok":false})"},
      {"list", 503, R"({"ok":false,"error_code":"too_many_connections","status":503})", 1,
       R"({"error_code":"too_many_connections","ok":false,"status":503})"},
      {"list", 500, R"({"ok":false,"data":{"project":[]}})", 1, R"({"data":{"project":[]},"ok":false})"},
      {"list", 400, R"({"ok":false,"error":"bad"})", 2, R"({"error":"bad","ok":false})"},
      {"list", 400, "nope", 2, R"({"error":"nope","error_code":"invalid_json","ok":false})"},
      {"list", 200, "<html>busy</html>", 1, R"({"error":"<html>busy</html>","error_code":"invalid_json","ok":false})"},
      // validate: "mode" added when absent; exit 0 only for ok true without status 400.
      {"validate", 200, R"({"ok":true,"issues":[]})", 0, R"({"issues":[],"mode":"attached","ok":true})"},
      {"validate", 200, R"({"ok":true,"mode":"desktop"})", 0, R"({"mode":"desktop","ok":true})"},
      {"validate", 200, R"({"ok":false})", 2, R"({"mode":"attached","ok":false})"},
      {"validate", 400, R"({"ok":true})", 2, R"({"mode":"attached","ok":true})"},
      {"validate", 500, R"({"ok":true})", 0, R"({"mode":"attached","ok":true})"},
      {"validate", 200, "nope", 2, R"({"error":"nope","error_code":"invalid_json","mode":"attached","ok":false})"},
  };
  // Each case gets its own backend. The command runs from proj without -p, so the query's
  // project_dir is that working directory.
  for (const Case& c : cases) {
    auto backend = project_test::cannedBackend(c.status, c.body);
    RunResult r = sb.run({"target", c.sub, "--json"}, {{"KELP_BACKEND_URL", backend->url()}}, {}, proj);
    EXPECT_EQ(r.code, c.code) << c.sub << " " << c.body;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(compact(r.json()), c.want) << c.sub << " " << c.body;
    EXPECT_EQ(r.out, json::writeIndented(r.json()));
    // list and validate each send exactly one GET, with no retries.
    ASSERT_EQ(backend->requests().size(), 1u);
    EXPECT_EQ(backend->requests()[0].method, "GET");
    std::string path = c.sub == "list" ? "/api/projects/context" : "/api/projects/targets/validate";
    // The expected query is built with formEncode: '/' becomes "%2F" and ' ' becomes '+', so a
    // path ending in "/p q" ends in "%2Fp+q".
    EXPECT_EQ(backend->requests()[0].target, path + "?project_dir=" + project_test::formEncode(proj));
  }
}

// Offline list, both without any manifest and with a manifest found above the requested directory.
TEST(TargetCommand, OfflineListAndFallback) {
  Sandbox sb;
  const std::string proj = project_test::projectDir(sb, "p");
  fs::create_directories(proj);
  // With no manifest, list still succeeds. It reports needs_manifest_init true, an empty target
  // list, a null default profile, and the local directory as project_path.
  const std::string noManifest =
      R"({"default_target_profile":null,"manifest_present":false,"mode":"offline","needs_manifest_init":true,"ok":true,"project_path":")" +
      proj + R"(","targets":[]})";
  // An unset URL and an unreachable backend both fall back to offline listing with exit 0, unlike
  // the write commands, which exit 3 in these cases.
  for (const std::string& url : {std::string(), unusedURL()}) {
    RunResult r = sb.run({"target", "list"}, {{"KELP_BACKEND_URL", url}}, {}, proj);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(compact(r.json()), noManifest);
    EXPECT_EQ(r.out, json::writeIndented(r.json()));
  }
  // A manifest that lists targets under "applications", with a null entry in between and a padded
  // default profile.
  harness::writeFile(proj + "/nuv-deploy.json",
                     R"({"default_target_profile":" b1 ","applications":[{"id":"a"},null,{"id":"b"}]})");
  // -p names a subdirectory that does not exist. The manifest is found by walking up to proj,
  // which becomes project_path. The null entry is skipped, the default profile is trimmed to "b1",
  // and KELP_BOARD_ID does not replace it.
  RunResult r = sb.run({"target", "list", "-p", proj + "/sub"}, {{"KELP_BOARD_ID", "env"}});
  EXPECT_EQ(compact(r.json()),
            R"({"default_target_profile":"b1","manifest_present":true,"mode":"offline","needs_manifest_init":false,"ok":true,"project_path":")" +
                proj + R"(","targets":[{"id":"a"},{"id":"b"}]})");
}

// Offline validate with no manifest and with a manifest that holds no usable targets.
TEST(TargetCommand, OfflineValidateWithoutManifestOrTargets) {
  Sandbox sb;
  const std::string proj = project_test::projectDir(sb, "p");
  fs::create_directories(proj);
  for (const std::string& url : {std::string(), unusedURL()}) {
    RunResult r = sb.run({"target", "validate"}, {{"KELP_BACKEND_URL", url}}, {}, proj);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "{\n"
              "  \"code\": \"MANIFEST_MISSING\",\n"
              "  \"issues\": [\n"
              "    {\n"
              "      \"code\": \"MANIFEST_MISSING\",\n"
              "      \"field\": \"nuv-deploy.json\",\n"
              "      \"message\": \"nuv-deploy.json does not exist. Ask the user for permission before running "
              "`kelpcli target init --board <profile>`.\"\n"
              "    }\n"
              "  ],\n"
              "  \"manifest_present\": false,\n"
              "  \"mode\": \"offline\",\n"
              "  \"ok\": false\n"
              "}\n");
  }
  // Targets that are not objects are ignored, so target_count is 0 and the result is ok with exit
  // 0. --project points two levels below proj, and the manifest is found by walking up.
  harness::writeFile(proj + "/nuv-deploy.json", R"({"targets":["x",1]})");
  RunResult r = sb.run({"target", "validate", "--project", proj + "/a/b"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(compact(r.json()),
            R"({"default_target_profile":null,"issues":[],"manifest_path":")" + proj +
                R"(/nuv-deploy.json","manifest_present":true,"mode":"offline","ok":true,"project_path":")" + proj +
                R"(","target_count":0,"targets":[]})");
}

// Every offline validation rule at its boundaries. Issues come out in target order, and within a
// target in the order id, cwd, web_port, framebuffer.
TEST(TargetCommand, OfflineValidationRulesAtTheirEdges) {
  Sandbox sb;
  const std::string proj = project_test::projectDir(sb, "rules");
  // Writes a board profile into the data directory, holding only the given modules object.
  auto profile = [&](const std::string& id, const std::string& modules) {
    harness::writeFile(sb.dataDir() + "/downloads/profiles/" + id + "/nuv-profile.json",
                       R"({"modules":)" + modules + "}");
  };
  // Boards whose display is fbdev and enabled, drm, fbdev but disabled, and none at all. Only the
  // first allows a framebuffer.
  profile("fb-board", R"({"display":{"enabled":true,"interface":"fbdev"}})");
  profile("drm-board", R"({"display":{"enabled":true,"interface":"drm"}})");
  profile("off-board", R"({"display":{"enabled":false,"interface":"fbdev"}})");
  profile("plain-board", "{}");
  // 35 entries, of which 34 are objects. The string entry raises nothing and is not counted.
  // Accepted: a relative cwd with a backslash, a blank or non-string cwd, ports 1024, 65535 and
  // 8080.0, a null port, an unknown board, a blank framebuffer, a blank target profile (falls back
  // to the default), and a path-like profile id. Rejected: any cwd containing "..", including
  // "a..b", absolute or backslash-led paths after trimming, and non-integer or out-of-range ports.
  harness::writeFile(proj + "/nuv-deploy.json", R"({"default_target_profile":" fb-board ","targets":[
    {"id":"app","cwd":"sub\\dir"},
    {"id":" app ","cwd":"./build"},
    {"cwd":"."},
    {"id":"  "},
    {"id":5},
    "not an object",
    {"id":"c1","cwd":"/opt/x"},
    {"id":"c2","cwd":" ..\\x "},
    {"id":"c3","cwd":"a/../b"},
    {"id":"c4","cwd":"a..b"},
    {"id":"c5","cwd":" \\abs"},
    {"id":"c6","cwd":"  "},
    {"id":"c7","cwd":5},
    {"id":"p1","web_port":1024},
    {"id":"p2","web_port":65535},
    {"id":"p3","web_port":8080.0},
    {"id":"p4","web_port":null},
    {"id":"p5","web_port":1023},
    {"id":"p6","web_port":65536},
    {"id":"p7","web_port":8080.5},
    {"id":"p8","web_port":"8080"},
    {"id":"p9","web_port":true},
    {"id":"p10","web_port":{}},
    {"id":"p11","web_port":-8080},
    {"id":"f1","framebuffer":"/dev/fb0"},
    {"id":"f2","framebuffer":"/dev/fb0","target_profile":"drm-board"},
    {"id":"f3","framebuffer":"/dev/fb0","target_profile":"off-board"},
    {"id":"f4","framebuffer":"/dev/fb0","target_profile":"unknown-board"},
    {"id":"f5","framebuffer":"/dev/fb0","target_profile":"desktop.host-os.native"},
    {"id":"f6","framebuffer":"  ","target_profile":"drm-board"},
    {"id":"f7","framebuffer":"/dev/fb0","target_profile":"  "},
    {"id":"f8","framebuffer":"/dev/fb0","target_profile":"../profiles/drm-board"},
    {"id":"f9","framebuffer":"fb1","target_profile":" plain-board "},
    {"id":"app","cwd":"/x","web_port":0,"framebuffer":"/dev/fb0","target_profile":"drm-board"},
    {"cwd":"..","web_port":"x"}
  ]})");
  // Any issue makes validate exit 2 while still printing the full report on stdout.
  RunResult r = sb.run({"target", "validate"}, {}, {}, proj);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "");
  json::Value v = r.json();
  // Builds one expected issue in sorted-key form. "-" means the issue carries no target_id at all.
  // The message goes through the JSON writer, so backslashes in cwd values come out escaped as
  // they do in the real output.
  auto issue = [](std::string id, std::string code, std::string field, std::string message) {
    std::string idPart = id == "-" ? "" : R"(,"target_id":")" + id + "\"";
    return R"({"code":")" + code + R"(","field":")" + field + R"(","message":)" +
           json::writeCompact(json::Value(message)) + idPart + "}";
  };
  const std::string port = "web_port must be an integer between 1024 and 65535.";
  auto cwd = [](const std::string& c) { return "Target cwd '" + c + "' must stay inside project root."; };
  auto fb = [](const std::string& b) {
    return "Board '" + b + "' does not have an fbdev display module; remove --framebuffer.";
  };
  // The id issue of an id-less target omits target_id, while its later issues carry target_id "".
  // Messages quote cwd and board values untrimmed, for example " ..\\x " and " plain-board ". The
  // board id "desktop.host-os.native" is rejected even though no profile file exists for it.
  const std::vector<std::string> want = {
      issue("app", "DUPLICATE_TARGET_ID", "id", "Duplicate target id 'app'."),
      issue("-", "INVALID_TARGET_ID", "id", "Target id is required."),
      issue("-", "INVALID_TARGET_ID", "id", "Target id is required."),
      issue("-", "INVALID_TARGET_ID", "id", "Target id is required."),
      issue("c1", "UNSAFE_CWD", "cwd", cwd("/opt/x")),
      issue("c2", "UNSAFE_CWD", "cwd", cwd(" ..\\x ")),
      issue("c3", "UNSAFE_CWD", "cwd", cwd("a/../b")),
      issue("c4", "UNSAFE_CWD", "cwd", cwd("a..b")),
      issue("c5", "UNSAFE_CWD", "cwd", cwd(" \\abs")),
      issue("p5", "INVALID_WEB_PORT", "web_port", port),
      issue("p6", "INVALID_WEB_PORT", "web_port", port),
      issue("p7", "INVALID_WEB_PORT", "web_port", port),
      issue("p8", "INVALID_WEB_PORT", "web_port", port),
      issue("p9", "INVALID_WEB_PORT", "web_port", port),
      issue("p10", "INVALID_WEB_PORT", "web_port", port),
      issue("p11", "INVALID_WEB_PORT", "web_port", port),
      issue("f2", "INVALID_FRAMEBUFFER", "framebuffer", fb("drm-board")),
      issue("f3", "INVALID_FRAMEBUFFER", "framebuffer", fb("off-board")),
      issue("f5", "INVALID_FRAMEBUFFER", "framebuffer", fb("desktop.host-os.native")),
      issue("f9", "INVALID_FRAMEBUFFER", "framebuffer", fb(" plain-board ")),
      // One target can raise four issues.
      issue("app", "DUPLICATE_TARGET_ID", "id", "Duplicate target id 'app'."),
      issue("app", "UNSAFE_CWD", "cwd", cwd("/x")),
      issue("app", "INVALID_WEB_PORT", "web_port", port),
      issue("app", "INVALID_FRAMEBUFFER", "framebuffer", fb("drm-board")),
      // A target without an id still has its other rules checked.
      issue("-", "INVALID_TARGET_ID", "id", "Target id is required."),
      issue("", "UNSAFE_CWD", "cwd", cwd("..")),
      issue("", "INVALID_WEB_PORT", "web_port", port),
  };
  std::vector<std::string> got;
  for (const json::Value& i : v.get("issues")->asArray()) got.push_back(compact(i));
  EXPECT_EQ(got, want);
  EXPECT_FALSE(v.get("ok")->asBool());
  // The default profile is reported trimmed, although the padded manifest value is what resolves
  // to fb-board for f1 and f7.
  EXPECT_EQ(v.getString("default_target_profile"), "fb-board");
  EXPECT_EQ(v.get("target_count")->asNumber(), 34);
  EXPECT_EQ(v.get("targets")->asArray().size(), 34u);
  EXPECT_EQ(v.getString("manifest_path"), proj + "/nuv-deploy.json");
  EXPECT_EQ(v.getString("project_path"), proj);

  // The default profile falls back to "target_profile" and is used untrimmed.
  harness::writeFile(proj + "/nuv-deploy.json", R"({"default_target_profile":" ","target_profile":" drm-board ",
    "targets":[{"id":"f","framebuffer":"/dev/fb0"}]})");
  // A blank default falls back to the "target_profile" key. It is reported trimmed as "drm-board",
  // but the issue message quotes it untrimmed as " drm-board ".
  v = sb.run({"target", "validate"}, {}, {}, proj).json();
  EXPECT_EQ(v.getString("default_target_profile"), "drm-board");
  ASSERT_EQ(v.get("issues")->asArray().size(), 1u);
  EXPECT_EQ(compact(v.get("issues")->asArray()[0]),
            issue("f", "INVALID_FRAMEBUFFER", "framebuffer", fb(" drm-board ")));
  // Without any readable profile the framebuffer rule has nothing to check.
  EXPECT_EQ(sb.run({"target", "validate"}, {{"KELP_DATA_DIR", ""}}, {}, proj).code, 0);
}

// Runs against the board profiles in the source tree, found through KELP_REPO_ROOT. The manifest's
// default board must refuse a framebuffer, while a rust target on port 8080 raises nothing.
TEST(TargetCommand, ShippedBoardHasNoFbdevDisplay) {
  Sandbox sb;
  const std::string proj = project_test::projectDir(sb, "phy");
  harness::writeFile(proj + "/nuv-deploy.json", R"({"default_target_profile":"phyboard-am64x",
    "targets":[{"id":"gui","framebuffer":"/dev/fb0"},{"id":"blink","lang":"rust","web_port":8080}]})");
  RunResult r = sb.run({"target", "validate"}, {{"KELP_REPO_ROOT", harness::sourceDir()}}, {}, proj);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(compact(*r.json().get("issues")),
            R"([{"code":"INVALID_FRAMEBUFFER","field":"framebuffer","message":"Board 'phyboard-am64x' does not have an fbdev display module; remove --framebuffer.","target_id":"gui"}])");
}

// ---- Nothing is ever written to the project --------------------------------

struct Entry {
  // File type as seen without following symlinks.
  fs::file_type type;
  uintmax_t size;
  // Modification time in nanoseconds, computed as seconds times 10^9 plus nanoseconds. For
  // example, 2 s and 5 ns gives 2000000005.
  int64_t mtime;
  // Full contents, filled only for regular files.
  std::string content;
  // Compares all four fields, so any change of type, size, time or bytes makes two snapshots
  // differ.
  bool operator==(const Entry&) const = default;
};

// Records every path under root, root included, keyed by path string. lstat is used, so symlinks
// are recorded rather than followed, and a path that vanishes between listing and stat is skipped.
std::map<std::string, Entry> snapshot(const std::string& root) {
  std::map<std::string, Entry> out;
  auto add = [&](const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return;
    Entry e{fs::symlink_status(p).type(), static_cast<uintmax_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, ""};
    if (S_ISREG(st.st_mode)) e.content = harness::readFile(p.string());
    out[p.string()] = e;
  };
  add(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) add(entry.path());
  return out;
}

// Makes the project tree read-only, runs every command against it, and requires that every path in
// it is unchanged afterwards.
TEST(TargetCommand, NoCommandWritesToTheProject) {
  Sandbox sb;
  const std::string top = project_test::projectDir(sb, "ro");
  // The manifest lives one level above the project directory, so commands can only reach it by
  // walking up.
  const std::string proj = top + "/app";
  harness::writeFile(top + "/nuv-deploy.json", R"({"targets":[{"id":"app","framebuffer":"/dev/fb0"}]})");
  harness::writeFile(proj + "/src/main.rs", "fn main() {}\n");
  // Removes write permission from every entry below top. A directory without write permission also
  // refuses the creation of new files inside it.
  for (const auto& entry : fs::recursive_directory_iterator(top))
    fs::permissions(entry.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  // top itself is handled separately because the recursive iterator does not yield its root.
  fs::permissions(top, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // The baseline is taken after the permission change. Snapshots record no mode, so the change
  // itself is not compared.
  const auto before = snapshot(top);

  auto ok = project_test::cannedBackend(200, R"({"ok":true})");
  // A refusing backend whose body is not JSON, for the error path of the write commands.
  auto bad = project_test::cannedBackend(400, "<html>");
  const std::vector<std::string> commands[] = {
      {"context"},
      {"context", "--json", "--board", "b"},
      {"target", "list"},
      {"target", "validate"},
      {"target", "init", "--board", "b", "--force"},
      {"target", "set", "app", "--create-manifest", "--web-port", "8080", "--cwd", "x"},
      {"target", "set"},
      {"target", "remove", "app"},
      {"target", "nonsense"},
  };
  // Every command offline and against a backend that agrees; the writing
  // ones also against a backend that refuses with a body that is not JSON.
  std::vector<std::pair<std::string, std::vector<std::string>>> runs;
  // Every command runs once with no backend. Except "nonsense", each then runs against the
  // agreeing backend, and writes with more than the bare sub-command also run against the refusing
  // one: 9 + 8 + 3 = 20 runs.
  for (const auto& args : commands) {
    runs.emplace_back("", args);
    bool writes = args.size() > 1 && (args[1] == "init" || args[1] == "set" || args[1] == "remove");
    if (args.size() > 1 && args[1] == "nonsense") continue;
    runs.emplace_back(ok->url(), args);
    if (writes && args.size() > 2) runs.emplace_back(bad->url(), args);
  }
  for (const auto& [url, args] : runs) {
    std::vector<std::string> withProject = args;
    // -p is added after the original arguments, and the command also runs with proj as its working
    // directory, so both ways of naming the project are exercised.
    withProject.insert(withProject.end(), {"-p", proj});
    RunResult r = sb.run(withProject, {{"KELP_BACKEND_URL", url}}, {}, proj);
    // Each run must end in one of the exit codes 0 to 3 used above.
    EXPECT_GE(r.code, 0) << ::testing::PrintToString(args);
    EXPECT_LE(r.code, 3) << ::testing::PrintToString(args);
  }
  // No run may have created, removed or changed anything under top.
  EXPECT_TRUE(snapshot(top) == before);
  // Of the 8 runs against the agreeing backend, the bare "set" stops at the id check, so at least
  // 6 others must have actually called it.
  EXPECT_GE(ok->requests().size(), 6u);  // the backend was really asked

  // Write permission is restored, top first and then everything below it, because without write
  // permission on the directories the tree could not be removed afterwards. The failing checks
  // above are EXPECTs, not ASSERTs, so this restore still runs when they fail.
  fs::permissions(top, fs::perms::owner_all, fs::perm_options::add);
  for (const auto& entry : fs::recursive_directory_iterator(top))
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
}

}  // namespace
