// The manifest writes of the backend service, through `dacecli target`
// attached to the real binary, with the manifest checked on disk after each
// step; and the refusals of the endpoints themselves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "harness/harness.h"
#include "harness/service.h"
#include "project_support.h"

namespace {

using harness::RunResult;
using harness::Sandbox;
using harness::ServiceProcess;
using project_test::compact;

// A sandbox with two downloaded boards: "noscreen" has no display and builds
// for gnu first; "fbboard" drives a framebuffer.
struct BoardSandbox : Sandbox {
  // Each board is written as board-package.json under dataDir()/downloads/boards/<id>/; fbboard
  // lists musl as its only ABI, which is the abi a new target on that board gets further down.
  BoardSandbox() {
    harness::writeFile(dataDir() + "/downloads/boards/noscreen/board-package.json",
                       R"({"board":{"id":"noscreen","is_desktop":false,"target_os":{"abis":["gnu","musl"]},)"
                       R"("modules":{"display":{"enabled":false,"interface":"none"}}}})");
    harness::writeFile(dataDir() + "/downloads/boards/fbboard/board-package.json",
                       R"({"board":{"id":"fbboard","target_os":{"abis":["musl"]},)"
                       R"("modules":{"display":{"enabled":true,"interface":"fbdev"}}}})");
  }
};

// Holds a reference to the sandbox, so an Attached must not outlive it; env carries the service
// URL that attaches every command it runs.
struct Attached {
  const Sandbox& sb;
  harness::Env env;
  // args is taken by value so the added prefix and suffix leave the caller's vector alone:
  // {"remove", "web"} runs as target remove web --project <dir>.
  RunResult target(std::vector<std::string> args, const std::string& dir) const {
    args.insert(args.begin(), "target");
    args.push_back("--project");
    args.push_back(dir);
    return sb.run(args, env);
  }
};

// lstat does not follow links, so a link whose target is gone, or a fifo, still counts as present.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Content-Length is taken from body.size(), and every request is labelled application/json.
std::string post(const ServiceProcess& svc, const std::string& target, const std::string& body) {
  return harness::rawExchange(svc.port(), "POST " + target +
                                              " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                                              "Content-Length: " +
                                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

TEST(ServiceTargets, InitSetAndRemoveEditTheManifest) {
  BoardSandbox sb;
  ServiceProcess svc(sb.env);
  ASSERT_TRUE(svc.started()) << svc.log();
  Attached cli{sb, {{"KELP_DOC_LIB_URL", svc.docLibURL()}}};
  const std::string dir = project_test::projectDir(sb, "shop");
  const std::string manifest = dir + "/nuv-deploy.json";
  harness::writeFile(dir + "/go.mod", "module shop\n");

  // The board id is padded with spaces; the manifest below stores it trimmed as "noscreen".
  RunResult init = cli.target({"init", "--board", " noscreen ", "--project-id", "demo"}, dir);
  EXPECT_EQ(init.code, 0) << init.out << init.err;
  // The expected text is exact: two-space indent, keys in sorted order, an empty targets array and
  // a final newline.
  const std::string initial = "{\n  \"default_target_profile\": \"noscreen\",\n  \"project_id\": \"demo\",\n"
                              "  \"targets\": []\n}\n";
  EXPECT_EQ(harness::readFile(manifest), initial);
  EXPECT_EQ(init.json().getString("manifest_path"), manifest);
  EXPECT_EQ(compact(*init.json().get("manifest")), compact(*json::parse(initial)));

  // A second init without --force exits 1 with manifest_exists and leaves the file byte for byte
  // as it was.
  RunResult again = cli.target({"init", "--board", "fbboard"}, dir);
  EXPECT_EQ(again.code, 1) << again.out;
  EXPECT_EQ(again.json().getString("error_code"), "manifest_exists");
  EXPECT_EQ(harness::readFile(manifest), initial);

  // A manifest written by someone else: its other keys and the other members
  // of the target survive an update, and print in our writer's order.
  harness::writeFile(manifest,
                     R"({"targets":[{"id":" app ","notes":{"z":1,"a":[true,null]},"web_port":8080.0,"lang":"go"}],)"
                     R"("project_id":"demo","default_target_profile":"noscreen","owner":{"team":"x"}})");
  // The request names app while the stored id is " app "; that target is updated and keeps its id
  // as stored. --cwd " src " is stored trimmed as "src", and --lang with no value leaves the
  // target without its lang key, as the expected text shows.
  RunResult update = cli.target({"set", "app", "--cwd", " src ", "--run-cmd", "./run", "--lang"}, dir);
  EXPECT_EQ(update.code, 0) << update.out << update.err;
  EXPECT_EQ(update.json().getString("action"), "updated");
  const std::string updated = R"({
  "default_target_profile": "noscreen",
  "owner": {
    "team": "x"
  },
  "project_id": "demo",
  "targets": [
    {
      "cwd": "src",
      "id": " app ",
      "notes": {
        "a": [
          true,
          null
        ],
        "z": 1
      },
      "run_cmd": "./run",
      "web_port": 8080
    }
  ]
}
)";
  // The whole file is compared byte for byte, so the key order and the printing of 8080.0 as 8080
  // are part of what is checked.
  EXPECT_EQ(harness::readFile(manifest), updated);

  // A new target starts from the project's and the board's defaults.
  RunResult created = cli.target({"set", "web", "--board", "fbboard", "--framebuffer", "/dev/fb0", "--web-port", " 9000 "}, dir);
  EXPECT_EQ(created.code, 0) << created.out << created.err;
  EXPECT_EQ(created.json().getString("action"), "created");
  auto onDisk = json::parse(harness::readFile(manifest));
  ASSERT_TRUE(onDisk && onDisk->isObject());
  const json::Array& targets = onDisk->get("targets")->asArray();
  ASSERT_EQ(targets.size(), 2u);
  // The new target's abi musl is fbboard's only ABI, lang "go" goes with the go.mod written above,
  // and cwd "." and a name equal to the id are filled in.
  EXPECT_EQ(compact(targets[1]),
            R"({"abi":"musl","cwd":".","framebuffer":"/dev/fb0","id":"web","lang":"go","name":"web",)"
            R"("project_type":"arm-embedded-app","target_profile":"fbboard","web_port":9000})");
  // Adding the second target must leave the first exactly as the update left it.
  EXPECT_EQ(compact(targets[0]), compact(json::parse(updated)->get("targets")->asArray()[0]));
  // Snapshot taken before the refusals; each refusal must leave the file equal to it.
  const std::string withWeb = harness::readFile(manifest);

  // Values the rules refuse: status 400, the issues, exit 2, nothing written.
  struct Refusal {
    std::vector<std::string> args;
    std::string code;
  };
  // Each request must yield exactly one issue: port 80 and a non-number are refused while 9000 was
  // accepted; app is given a framebuffer; web, which has one, is moved to noscreen, whose display
  // is disabled; the cwd climbs out of the project; a desktop board is given a framebuffer.
  const Refusal refusals[] = {
      {{"set", "app", "--web-port", "80"}, "INVALID_WEB_PORT"},
      {{"set", "app", "--web-port", "abc"}, "INVALID_WEB_PORT"},
      {{"set", "app", "--framebuffer", "/dev/fb0"}, "INVALID_FRAMEBUFFER"},
      {{"set", "web", "--board", "noscreen"}, "INVALID_FRAMEBUFFER"},
      {{"set", "app", "--cwd", "a/../../b"}, "UNSAFE_CWD"},
      {{"set", "host", "--board", "desktop.host-os.native", "--framebuffer", "/dev/fb1"}, "INVALID_FRAMEBUFFER"},
  };
  for (const Refusal& r : refusals) {
    RunResult refused = cli.target(r.args, dir);
    // The label is the target id and the first flag, enough to tell the cases apart in a failure
    // message.
    std::string label = r.args[1] + " " + r.args[2];
    // Rule refusals exit 2, unlike the exit 1 of state errors such as manifest_exists or
    // target_not_found.
    EXPECT_EQ(refused.code, 2) << label << refused.out;
    json::Value answer = refused.json();
    EXPECT_FALSE(answer.isTrue("ok")) << label;
    const json::Value* issues = answer.get("issues");
    ASSERT_TRUE(issues && issues->isArray() && issues->asArray().size() == 1) << label << refused.out;
    EXPECT_EQ(issues->asArray()[0].getString("code"), r.code) << label;
    EXPECT_EQ(harness::readFile(manifest), withWeb) << label;
  }

  // Removing web must bring the file back to exactly the text it had after the update.
  RunResult removed = cli.target({"remove", "web"}, dir);
  EXPECT_EQ(removed.code, 0) << removed.out;
  EXPECT_EQ(harness::readFile(manifest), updated);
  // Removing the same id a second time finds nothing: exit 1, target_not_found, and the file
  // unchanged.
  RunResult unknown = cli.target({"remove", "web"}, dir);
  EXPECT_EQ(unknown.code, 1) << unknown.out;
  EXPECT_EQ(unknown.json().getString("error_code"), "target_not_found");
  EXPECT_EQ(harness::readFile(manifest), updated);

  // A forced init resets the project's own keys and keeps the others.
  RunResult reset = cli.target({"init", "--force"}, dir);
  EXPECT_EQ(reset.code, 0) << reset.out;
  EXPECT_EQ(harness::readFile(manifest), "{\n  \"owner\": {\n    \"team\": \"x\"\n  },\n  \"project_id\": \"shop\",\n"
                                         "  \"targets\": []\n}\n");
  // Only the two files written by the test may remain in the project directory.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"go.mod", "nuv-deploy.json"})) << "no temporary file is left";
}

TEST(ServiceTargets, MissingManifestIsCreatedOnlyWhenAsked) {
  BoardSandbox sb;
  ServiceProcess svc(sb.env);
  ASSERT_TRUE(svc.started()) << svc.log();
  Attached cli{sb, {{"KELP_DOC_LIB_URL", svc.docLibURL()}}};
  const std::string dir = project_test::projectDir(sb, "fresh");
  harness::writeFile(dir + "/main.c", "int main(void) { return 0; }\n");
  harness::writeFile(dir + "/sub/readme.txt", "x\n");

  // Without --create-manifest, set exits 1 with manifest_missing, its suggested_action names that
  // flag, and no file is made.
  RunResult refused = cli.target({"set", "app", "--board", "desktop.host-os.native"}, dir);
  EXPECT_EQ(refused.code, 1) << refused.out;
  EXPECT_EQ(refused.json().getString("error_code"), "manifest_missing");
  EXPECT_NE(refused.json().getString("suggested_action").find("--create-manifest"), std::string::npos);
  EXPECT_FALSE(exists(dir + "/nuv-deploy.json"));
  // remove on a missing manifest fails the same way.
  RunResult removeMissing = cli.target({"remove", "app"}, dir);
  EXPECT_EQ(removeMissing.code, 1) << removeMissing.out;
  EXPECT_EQ(removeMissing.json().getString("error_code"), "manifest_missing");

  // With the flag the manifest is created: project_id "fresh" is the directory's name, lang "c"
  // goes with main.c, and the desktop board brings abi host-native, mode host-run and project_type
  // desktop-app.
  RunResult created = cli.target({"set", "app", "--board", "desktop.host-os.native", "--create-manifest"}, dir);
  EXPECT_EQ(created.code, 0) << created.out << created.err;
  EXPECT_TRUE(created.json().isTrue("manifest_created"));
  EXPECT_EQ(compact(*json::parse(harness::readFile(dir + "/nuv-deploy.json"))),
            R"({"default_target_profile":"desktop.host-os.native","project_id":"fresh","targets":[)"
            R"({"abi":"host-native","cwd":".","id":"app","lang":"c","mode":"host-run","name":"app",)"
            R"("project_type":"desktop-app","target_profile":"desktop.host-os.native"}]})");

  // From a sub-directory the project's manifest is the one edited, as the
  // readers find it; the CLI's own views agree.
  RunResult renamed = cli.target({"set", "app", "--name", "App"}, dir + "/sub");
  EXPECT_EQ(renamed.code, 0) << renamed.out;
  EXPECT_FALSE(exists(dir + "/sub/nuv-deploy.json"));
  RunResult listed = sb.run({"target", "list", "--project", dir + "/sub"});
  EXPECT_EQ(listed.json().get("targets")->asArray()[0].getString("name"), "App") << listed.out;
  RunResult validated = sb.run({"target", "validate", "--project", dir});
  EXPECT_EQ(validated.code, 0) << validated.out;
  // doc context runs offline with the project as working directory, and its context must show the
  // desktop persona, the desktop project type and the c stack.
  json::Value context = sb.run({"doc", "context"}, {}, "", dir).json();
  ASSERT_TRUE(context.get("context")) << compact(context);
  EXPECT_EQ(compact(*context.get("context")),
            R"({"board":"","modules":[],"persona":"kelp-desktop","projectType":"desktop-app","stacks":["c"],)"
            R"("unscoped":false})");
}

// Requests the CLI would never send, and manifests that are not ours to
// replace.
TEST(ServiceTargets, EndpointsRefuseBadRequestsAndForeignFiles) {
  BoardSandbox sb;
  ServiceProcess svc(sb.env);
  ASSERT_TRUE(svc.started()) << svc.log();
  const std::string dir = project_test::projectDir(sb, "p");
  harness::writeFile(dir + "/file.txt", "x");
  // project_dir is encoded with the JSON writer, so quotes and escapes come out right; rest is
  // pasted before the closing brace and must begin with a comma.
  auto body = [&](const std::string& projectDir, const std::string& rest = "") {
    return R"({"project_dir":)" + json::writeCompact(json::Value(projectDir)) + rest + "}";
  };
  struct Case {
    std::string path, body;
    int status;
    std::string code;
  };
  // Relative, missing and non-directory paths give invalid_project_dir; an empty or non-string one
  // gives missing_project_dir; a non-object body gives invalid_json; a field of the wrong type
  // gives invalid_request; a blank or absent id gives missing_target_id.
  const Case cases[] = {
      {"init", body("p"), 400, "invalid_project_dir"},
      {"upsert", body("./w/x/y/p", R"(,"id":"a")"), 400, "invalid_project_dir"},
      {"remove", body(dir + "/missing", R"(,"id":"a")"), 400, "invalid_project_dir"},
      {"init", body(dir + "/file.txt"), 400, "invalid_project_dir"},
      {"init", body(""), 400, "missing_project_dir"},
      {"upsert", R"({"project_dir":7,"id":"a"})", 400, "missing_project_dir"},
      {"init", "[]", 400, "invalid_json"},
      {"init", body(dir, R"(,"force":"yes")"), 400, "invalid_request"},
      {"upsert", body(dir, R"(,"id":" ","create_manifest":true)"), 400, "missing_target_id"},
      {"upsert", body(dir, R"(,"id":"a","create_manifest":true,"lang":5)"), 400, "invalid_request"},
      {"remove", body(dir), 400, "missing_target_id"},
  };
  for (const Case& c : cases) {
    std::string answer = post(svc, "/api/projects/targets/" + c.path, c.body);
    EXPECT_EQ(harness::statusOf(answer), c.status) << c.body << answer;
    auto parsed = json::parse(harness::bodyOf(answer));
    ASSERT_TRUE(parsed && parsed->isObject()) << answer;
    EXPECT_EQ(parsed->getString("error_code"), c.code) << c.body;
    // No refusal may create the manifest, even those that ask for create_manifest.
    EXPECT_FALSE(exists(dir + "/nuv-deploy.json")) << c.body;
  }

  // A link, a pipe or a text that is no JSON object is left as it is by
  // every write, forced or not.
  const std::string manifest = dir + "/nuv-deploy.json";
  // elsewhere lies outside the project; a write through the link would change it, which the last
  // check rules out.
  const std::string elsewhere = sb.root() + "/elsewhere.json";
  harness::writeFile(elsewhere, R"({"targets":[]})");
  struct Foreign {
    std::string what, code;
  };
  // Each kind of foreign manifest is put in place and then met by upsert, remove and init, all
  // with force true.
  for (const Foreign& f : {Foreign{"link", "manifest_not_regular_file"}, Foreign{"pipe", "manifest_not_regular_file"},
                           Foreign{"array", "manifest_invalid"}, Foreign{"targets", "manifest_invalid"}}) {
    // Clears whatever the previous round left at the manifest path.
    std::filesystem::remove(manifest);
    if (f.what == "link") { ASSERT_EQ(::symlink(elsewhere.c_str(), manifest.c_str()), 0); }
    if (f.what == "pipe") { ASSERT_EQ(::mkfifo(manifest.c_str(), 0644), 0); }
    if (f.what == "array") harness::writeFile(manifest, "[1]");
    if (f.what == "targets") harness::writeFile(manifest, R"({"targets":{"id":"a"}})");
    for (const std::string& request : {std::string("upsert"), std::string("remove"), std::string("init")}) {
      std::string answer = post(svc, "/api/projects/targets/" + request, body(dir, R"(,"id":"a","force":true)"));
      auto parsed = json::parse(harness::bodyOf(answer));
      ASSERT_TRUE(parsed && parsed->isObject()) << f.what << " " << request << answer;
      // The one exception: a forced init over an object whose targets is not an array expects no
      // error code; every other pairing expects the case's code.
      std::string want = f.what == "targets" && request == "init" ? "" : f.code;
      EXPECT_EQ(parsed->getString("error_code"), want) << f.what << " " << request << answer;
      // Every expected error code must come with status 409.
      if (!want.empty()) { EXPECT_EQ(harness::statusOf(answer), 409) << f.what << " " << request; }
    }
    // After all three requests the path must still be a link or a fifo where it was one, and
    // neither for the two text cases.
    struct stat st;
    ASSERT_EQ(::lstat(manifest.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), f.what == "link");
    EXPECT_EQ(S_ISFIFO(st.st_mode), f.what == "pipe");
  }
  // The file the link pointed at keeps its original text.
  EXPECT_EQ(harness::readFile(elsewhere), R"({"targets":[]})");
}

}  // namespace
