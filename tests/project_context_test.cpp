// The `context` group through the real binary: help, the offline answer
// from the project's files, and the attached answer from the backend.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "base/json.h"
#include "harness/harness.h"
#include "project_support.h"

namespace {

namespace fs = std::filesystem;
using harness::RunResult;
using harness::Sandbox;
using project_test::compact;

// The help output is compared byte for byte, including its non-ASCII punctuation, so any change to
// the text must be made here as well.
const char kContextHelp[] =
    "kelpcli context — Inspect project, target board hardware capabilities, host toolchains, and docs\n"
    "\n"
    "Usage: kelpcli context [options]\n"
    "\n"
    "Options:\n"
    "  -p, --project <dir>   Project directory (defaults to current working directory)\n"
    "  --board <profile_id>  Optional fallback board profile ID if no nuv-deploy.json exists\n"
    "  --json                Output JSON (default)\n"
    "\n"
    "Notes:\n"
    "  • Non-blocking (<200ms): reads local manifest, board profile, and host toolchain presence only.\n"
    "  • Works attached to Dace Desktop and in offline read-only fallback mode.\n";

// The exact text expected under "suggested_action" for a project directory with no manifest.
const char kSuggestedAction[] =
    "Ask the user for permission before creating nuv-deploy.json, then run `kelpcli target init "
    "--board <profile_id>` or pass `--create-manifest` to `kelpcli target set`.";

TEST(ContextCommand, HelpText) {
  Sandbox sb;
  // All four forms must print the help with exit 0 and nothing on standard error: "-h" after other
  // options and after a leading "--json", and also "--help=no", whose value does not turn help
  // off.
  const std::vector<std::string> cases[] = {
      {"context", "--help"}, {"context", "-h"}, {"--json", "context", "--board", "b", "-h"},
      {"context", "--help=no"}};
  for (const auto& args : cases) {
    RunResult r = sb.run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kContextHelp) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
  }
  // A positional "help" is not a help request.
  RunResult r = sb.run({"context", "help"});
  EXPECT_EQ(r.json().getString("mode"), "offline");
}

TEST(ContextCommand, OfflineAnswerFromAManifestInTheParent) {
  Sandbox sb;
  const std::string proj = project_test::projectDir(sb, "proj");
  // The blank project_id falls back to the directory name "proj". The targets "skipped" and 7 are
  // not objects and are dropped. Object keys come out sorted, so {"b":2,"a":1} prints as a then b.
  harness::writeFile(proj + "/nuv-deploy.json", R"({
    "project_id": "  ",
    "default_target_profile": "desktop.host-os.native",
    "targets": [{"id": "app", "lang": "rust", "z": [1, {"b": 2, "a": 1}]}, "skipped", 7]
  })");
  harness::writeFile(proj + "/Cargo.toml", "");
  harness::writeFile(proj + "/sub/main.go", "");  // below the root: not a marker of the root
  // Run from proj/sub: the project root is found by walking up to the manifest, and the reported
  // path is proj. With KELP_DATA_DIR empty, the desktop profile still yields its built-in board.
  RunResult r = sb.run({"context"}, {{"KELP_DATA_DIR", ""}, {"KELP_REPO_ROOT", ""}}, {}, proj + "/sub");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  const std::string want =
      "{\n"
      "  \"data\": {\n"
      "    \"available_docs\": [],\n"
      "    \"board\": {\n"
      "      \"disabled_in_dtb\": [],\n"
      "      \"headless\": false,\n"
      "      \"is_desktop\": true,\n"
      "      \"modules\": {},\n"
      "      \"name\": \"Desktop Host (Native)\",\n"
      "      \"peripherals\": [],\n"
      "      \"platform\": \"desktop-native\",\n"
      "      \"profile_id\": \"desktop.host-os.native\",\n"
      "      \"soc\": \"host-native\"\n"
      "    },\n"
      "    \"host\": null,\n"
      "    \"project\": {\n"
      "      \"configured_targets\": [\n"
      "        {\n"
      "          \"id\": \"app\",\n"
      "          \"lang\": \"rust\",\n"
      "          \"z\": [\n"
      "            1,\n"
      "            {\n"
      "              \"a\": 1,\n"
      "              \"b\": 2\n"
      "            }\n"
      "          ]\n"
      "        }\n"
      "      ],\n"
      "      \"default_target_profile\": \"desktop.host-os.native\",\n"
      "      \"detected_languages\": [\n"
      "        \"rust\"\n"
      "      ],\n"
      "      \"id\": \"proj\",\n"
      "      \"is_empty\": false,\n"
      "      \"manifest_present\": true,\n"
      "      \"needs_manifest_init\": false,\n"
      "      \"path\": \"" + proj + "\"\n"
      "    }\n"
      "  },\n"
      "  \"mode\": \"offline\",\n"
      "  \"ok\": true\n"
      "}\n";
  EXPECT_EQ(r.out, want);

  // "--json" after "context" prints the same answer on one line.
  RunResult line = sb.run({"context", "--json", "-p", proj + "/sub/"}, {{"KELP_DATA_DIR", ""}});
  EXPECT_EQ(line.out, compact(r.json()) + "\n");
}

TEST(ContextCommand, OfflineAnswerWithoutAManifest) {
  Sandbox sb;
  const std::string proj = project_test::projectDir(sb, "bare");
  // With no manifest, the board is null and suggested_action appears. A go.mod directory counts as
  // a Go marker just as a file would.
  harness::writeFile(proj + "/.git/HEAD", "");
  harness::writeFile(proj + "/README.md", "");
  harness::writeFile(proj + "/go.mod/keep", "");  // a directory of the marker name counts
  json::Value v = sb.run({"context", "--project", proj}).json();
  EXPECT_EQ(compact(*v.get("data")->get("project")),
            R"({"configured_targets":[],"default_target_profile":null,"detected_languages":["go"],"id":"bare","is_empty":false,"manifest_present":false,"needs_manifest_init":true,"path":")" +
                proj + R"(","suggested_action":")" + kSuggestedAction + R"("})");
  EXPECT_TRUE(v.get("data")->get("board")->isNull());

  // A directory that does not exist: empty, no languages, named by its last element.
  v = sb.run({"context", "-p", proj + "/../nowhere"}).json();
  EXPECT_EQ(compact(*v.get("data")->get("project")),
            R"({"configured_targets":[],"default_target_profile":null,"detected_languages":[],"id":"nowhere","is_empty":true,"manifest_present":false,"needs_manifest_init":true,"path":")" +
                project_test::projectDir(sb, "nowhere") + R"(","suggested_action":")" + kSuggestedAction + R"("})");

  // Only names the workbench itself puts there: empty.
  fs::remove_all(proj + "/go.mod");
  // .git, README.md and the manifest do not make the directory non-empty. The "applications" key
  // supplies the targets when "targets" is absent, and non-object entries are still dropped. With
  // a manifest present, suggested_action is gone.
  harness::writeFile(proj + "/nuv-deploy.json", R"({"applications":[{"id":"old"},1]})");
  v = sb.run({"context"}, {}, {}, proj).json();
  const json::Value* project = v.get("data")->get("project");
  EXPECT_TRUE(project->get("is_empty")->asBool());
  EXPECT_EQ(compact(*project->get("configured_targets")), R"([{"id":"old"}])");
  EXPECT_EQ(project->get("suggested_action"), nullptr);
}

TEST(ContextCommand, DefaultProfileOrder) {
  Sandbox sb;
  const std::string proj = project_test::projectDir(sb, "order");
  struct Case {
    std::string manifest;  // "" for none
    std::vector<std::string> flags;
    std::string envBoard;
    std::string want;  // "null" for none
  };
  // Precedence runs default_target_profile, then target_profile, then the first target's profile,
  // then --board, then --profile, then KELP_BOARD_ID. Every value is trimmed, and blanks and
  // non-strings are skipped. In the fourth case the first target is blank, so "t2" from the second
  // target is not used and the trimmed --board "f" wins over --profile. With no source at all, the
  // answer is null.
  const Case cases[] = {
      {R"({"default_target_profile":" dtp ","target_profile":"tp","targets":[{"target_profile":"t1"}]})", {"--board", "f"}, "e", "dtp"},
      {R"({"default_target_profile":"  ","target_profile":" tp ","targets":[{"target_profile":"t1"}]})", {"--board", "f"}, "e", "tp"},
      {R"({"default_target_profile":" ","target_profile":7,"targets":[{"target_profile":" t1 "},{"target_profile":"t2"}]})", {"--board", "f"}, "e", "t1"},
      {R"({"targets":[{"target_profile":" "},{"target_profile":"t2"}]})", {"--board", " f ", "--profile", "p"}, "e", "f"},
      {R"({"targets":[]})", {"--profile", " p "}, "e", "p"},
      {R"({"targets":[]})", {"--board", " "}, " e ", "e"},
      {"", {"--board", "f"}, "e", "f"},
      {"", {}, "", "null"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty directory, so a manifest left by the previous case cannot
    // affect it.
    fs::remove_all(proj);
    fs::create_directories(proj);
    if (!c.manifest.empty()) harness::writeFile(proj + "/nuv-deploy.json", c.manifest);
    std::vector<std::string> args{"context"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    json::Value v = sb.run(args, {{"KELP_BOARD_ID", c.envBoard}}, {}, proj).json();
    const json::Value* got = v.get("data")->get("project")->get("default_target_profile");
    EXPECT_EQ(compact(*got), c.want == "null" ? "null" : "\"" + c.want + "\"") << c.manifest;
  }
}

TEST(ContextCommand, BoardProfileFromTheDataDirectory) {
  Sandbox sb;
  const std::string proj = project_test::projectDir(sb, "board");
  harness::writeFile(proj + "/nuv-deploy.json", R"({"default_target_profile":"b1"})");
  // The profile comes from downloads/boards/<id>/board-entry.json under the data directory.
  harness::writeFile(sb.dataDir() + "/downloads/boards/b1/board-entry.json",
                     R"({"profile":{"id":"b1-rev2","name":"B1","is_desktop":"true","headless":true,
                         "modules":{"display":{"enabled":true,"interface":"fbdev"}},"peripherals":["i2c"]},
                         "name":"outer"})");
  json::Value v = sb.run({"context"}, {}, {}, proj).json();
  // The nested "profile" wins over the outer "name". is_desktop given as the string "true" becomes
  // false, so only a boolean true counts. Missing fields come out as null, except disabled_in_dtb,
  // which comes out as [].
  EXPECT_EQ(compact(*v.get("data")->get("board")),
            R"({"disabled_in_dtb":[],"headless":true,"is_desktop":false,"modules":{"display":{"enabled":true,"interface":"fbdev"}},"name":"B1","peripherals":["i2c"],"platform":null,"profile_id":"b1-rev2","soc":null,"target_nodes":null,"target_os":null})");
  // The same profile wrapped in "board" instead.
  harness::writeFile(sb.dataDir() + "/downloads/boards/b1/board-entry.json", R"({"board":{"name":"B1 board"}})");
  v = sb.run({"context"}, {}, {}, proj).json();
  EXPECT_EQ(v.get("data")->get("board")->getString("name"), "B1 board");
  // The "board" wrapper has no id, so profile_id falls back to the manifest's "b1".
  EXPECT_EQ(v.get("data")->get("board")->getString("profile_id"), "b1");
}

// The board package shipped in this repository, read from the checkout.
TEST(ContextCommand, ShippedBoardPackage) {
  Sandbox sb;
  const std::string proj = project_test::projectDir(sb, "phy");
  harness::writeFile(proj + "/nuv-deploy.json",
                     R"({"default_target_profile":"phyboard-am64x","targets":[{"id":"blink","lang":"rust"}]})");
  // KELP_REPO_ROOT points at the source tree, where the shipped board package lives.
  json::Value v = sb.run({"context"}, {{"KELP_REPO_ROOT", harness::sourceDir()}}, {}, proj).json();
  const json::Value* board = v.get("data")->get("board");
  ASSERT_TRUE(board && board->isObject()) << compact(v);
  EXPECT_EQ(board->getString("profile_id"), "phyboard-am64x");
  EXPECT_EQ(board->getString("soc"), "am64x");  // the soc_families of the board documents
  EXPECT_TRUE(board->get("headless")->asBool());
  EXPECT_FALSE(board->get("is_desktop")->asBool());
  const json::Value* display = board->get("modules")->get("display");
  ASSERT_TRUE(display && display->isObject());
  EXPECT_FALSE(display->get("enabled")->asBool());
  EXPECT_FALSE(board->get("peripherals")->asArray().empty());
  EXPECT_FALSE(board->get("disabled_in_dtb")->asArray().empty());
  EXPECT_TRUE(board->get("target_nodes")->isArray());
  EXPECT_TRUE(board->get("target_os")->isObject());

  // Without the setting, the repository root the program finds for the
  // shipped documents (here the source tree above build/) holds the package.
  v = sb.run({"context"}, {{"KELP_REPO_ROOT", ""}}, {}, proj).json();
  ASSERT_TRUE(v.get("data")->get("board")->isObject()) << compact(v);
  EXPECT_EQ(v.get("data")->get("board")->getString("profile_id"), "phyboard-am64x");
}

// Whatever stands under the manifest's name, both offline answers degrade to
// "no manifest" at once: no crash, no stall on a pipe or a device.
TEST(ContextCommand, UnusableManifestsDegradeToAbsent) {
  Sandbox sb;
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> make;
  };
  // content returns a maker that writes the given text at the manifest path.
  auto content = [](std::string text) {
    return [text](const std::string& path) { harness::writeFile(path, text); };
  };
  // The pipe case checks that reading the manifest does not block waiting for a writer. The
  // /dev/zero case checks that reading does not run forever.
  const Case cases[] = {
      {"array", content("[]")},
      {"not utf-8 and not json", content("\xff\xfe{")},
      {"nested too deep", content(R"({"targets":)" + std::string(100000, '[') + "}")},
      {"directory", [](const std::string& path) { fs::create_directories(path); }},
      {"link loop", [](const std::string& path) { fs::create_symlink(path, path); }},
      {"pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"endless device", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }},
  };
  for (const Case& c : cases) {
    // &c - cases is the case's index, 0 to 6, so each case gets its own project directory.
    const std::string proj = project_test::projectDir(sb, "bad-" + std::to_string(&c - cases));
    fs::create_directories(proj);
    c.make(proj + "/nuv-deploy.json");
    RunResult r = sb.run({"context", "--json"}, {}, {}, proj);
    EXPECT_EQ(r.code, 0) << c.name;
    json::Value v = r.json();
    ASSERT_TRUE(v.isObject()) << c.name << ": " << r.out << r.err;
    EXPECT_FALSE(v.get("data")->get("project")->get("manifest_present")->asBool()) << c.name;
    EXPECT_TRUE(v.get("data")->get("board")->isNull());
    // target validate treats every one of these as missing: exit 2 with MANIFEST_MISSING.
    r = sb.run({"target", "validate"}, {}, {}, proj);
    EXPECT_EQ(r.code, 2) << c.name;
    EXPECT_EQ(r.json().getString("code"), "MANIFEST_MISSING") << c.name;
  }
}

// Board ids from the manifest never lead out of the profile folders, and a
// profile file that is a pipe is skipped.
TEST(ContextCommand, BoardIdsStayInsideTheProfileFolders) {
  Sandbox sb;
  // Each decoy is named "outside" and sits where an escaping id could reach it. Finding one would
  // show a board where the test expects null.
  harness::writeFile(sb.dataDir() + "/downloads/catalog-entry.json", R"({"name":"outside"})");
  harness::writeFile(sb.dataDir() + "/x/catalog-entry.json", R"({"name":"outside"})");
  harness::writeFile(sb.repoRoot() + "/docs/library/board-package.json", R"({"name":"outside"})");
  fs::create_directories(sb.dataDir() + "/downloads/profiles/piped");
  // In the "piped" folder, catalog-entry.json is a FIFO and must be skipped, so the answer comes
  // from nuv-profile.json beside it, named "second".
  ASSERT_EQ(::mkfifo((sb.dataDir() + "/downloads/profiles/piped/catalog-entry.json").c_str(), 0600), 0);
  harness::writeFile(sb.dataDir() + "/downloads/profiles/piped/nuv-profile.json", R"({"name":"second"})");
  const std::string proj = project_test::projectDir(sb, "ids");
  struct Case {
    std::string id;
    std::string name;  // "" when no board is found
  };
  const Case cases[] = {{"..", ""}, {"../../x", ""}, {"..\\x", ""}, {"/etc", ""}, {".", ""}, {"piped", "second"}};
  for (const Case& c : cases) {
    harness::writeFile(proj + "/nuv-deploy.json", R"({"default_target_profile":")" + c.id + R"("})");
    json::Value v = sb.run({"context"}, {}, {}, proj).json();
    const json::Value* board = v.get("data")->get("board");
    if (c.name.empty()) EXPECT_TRUE(board->isNull()) << c.id << ": " << compact(*board);
    else EXPECT_EQ(board->getString("name"), c.name) << c.id;
  }
}

TEST(ContextCommand, AttachedAnswers) {
  Sandbox sb;
  const std::string proj = project_test::projectDir(sb, "att");
  fs::create_directories(proj);
  struct Case {
    int status;
    std::string body;
    std::vector<std::string> flags;
    int code;
    std::string want;  // compact form of the printed answer
  };
  const std::string html = "<html>" + std::string(400, 'x') + "</html>";
  // The backend's object is printed with mode "attached" added, unless it brings its own mode. The
  // exit code is 2 on status 400, 1 when ok is anything but boolean true, and otherwise 0; status
  // 500 with ok true still exits 0. A body that is not JSON becomes an invalid_json error holding
  // at most its first 300 characters; the html body has 413.
  const Case cases[] = {
      {200, R"({"ok":true,"data":{"x":1}})", {}, 0, R"({"data":{"x":1},"mode":"attached","ok":true})"},
      {200, R"({"ok":true,"mode":"desktop"})", {}, 0, R"({"mode":"desktop","ok":true})"},
      {500, R"({"ok":true})", {}, 0, R"({"mode":"attached","ok":true})"},
      {200, R"({"ok":false})", {}, 1, R"({"mode":"attached","ok":false})"},
      {200, R"({"ok":"true"})", {}, 1, R"({"mode":"attached","ok":"true"})"},
      {400, R"({"ok":true,"error":"bad project"})", {}, 2, R"({"error":"bad project","mode":"attached","ok":true})"},
      {200, html, {}, 1,
       R"({"error":")" + html.substr(0, 300) + R"(","error_code":"invalid_json","mode":"attached","ok":false})"},
      {400, "not json", {}, 2, R"({"error":"not json","error_code":"invalid_json","mode":"attached","ok":false})"},
  };
  for (const Case& c : cases) {
    auto backend = project_test::cannedBackend(c.status, c.body);
    std::vector<std::string> args{"context"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = sb.run(args, {{"KELP_BACKEND_URL", backend->url()}}, {}, proj);
    EXPECT_EQ(r.code, c.code) << c.body;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(compact(r.json()), c.want);
    // The default output is the indented form of the same JSON.
    EXPECT_EQ(r.out, json::writeIndented(r.json())) << "indented";
  }
}

TEST(ContextCommand, AttachedRequestAndFallback) {
  Sandbox sb;
  // The space in "a b" must come through form-encoded in the query string.
  const std::string proj = project_test::projectDir(sb, "a b");
  fs::create_directories(proj);
  auto backend = project_test::cannedBackend(200, R"({"ok":true})");
  // The backend base URL is derived from the document-library URL.
  RunResult r = sb.run({"context", "--json", "--profile", " p1 "},
                       {{"KELP_DOC_LIB_URL", backend->url() + "/api/doc-library"}}, {}, proj);
  EXPECT_EQ(r.out, "{\"mode\":\"attached\",\"ok\":true}\n");
  ASSERT_EQ(backend->requests().size(), 1u);
  EXPECT_EQ(backend->requests()[0].method, "GET");
  EXPECT_EQ(backend->requests()[0].target,
            "/api/projects/context?project_dir=" + project_test::formEncode(proj) + "&target_profile=p1");
  // A trailing slash on KELP_BACKEND_URL must not double the slash, and target_profile is left out
  // of the query when no profile is given.
  r = sb.run({"context"}, {{"KELP_BACKEND_URL", backend->url() + "/"}}, {}, proj);
  EXPECT_EQ(backend->requests()[1].target, "/api/projects/context?project_dir=" + project_test::formEncode(proj));

  // Nothing listening, no answer in time, or a null answer: the offline
  // answer, silently.
  auto nullBackend = project_test::cannedBackend(200, "null");
  harness::LoopbackServer hanging([](const harness::Request&) {
    harness::Response r;
    r.hang = true;
    return r;
  });
  // A port with no listener, a null body, and a server that never answers each fall back to the
  // offline answer: exit 0, nothing on standard error, and the project still reported as "a b".
  for (const std::string& url :
       {"http://127.0.0.1:" + std::to_string(harness::unusedPort()), nullBackend->url(), hanging.url()}) {
    r = sb.run({"context"}, {{"KELP_BACKEND_URL", url}}, {}, proj);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.json().getString("mode"), "offline");
    EXPECT_EQ(r.json().get("data")->get("project")->getString("id"), "a b");
  }
}

}  // namespace
