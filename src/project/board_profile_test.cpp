/*
 * Tests loadOfflineBoardProfile against files laid out in a temporary directory, with
 * KELP_DATA_DIR and KELP_REPO_ROOT pointed there through a scoped environment, and tests
 * hasFbdevDisplay on hand-built profiles. The fixture's candidates list mirrors the lookup order,
 * so a test can write or spoil the file at any position and then check which file won, or that
 * nothing was found. Whole answers are compared as serialized text through compact.
 */
#include "project/board_profile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "harness/harness.h"
#include "project/test_env.h"

namespace project {
namespace {

namespace fs = std::filesystem;

// "nothing" stands for a missing answer, so expectations compare plain strings in every case.
std::string compact(const std::optional<json::Object>& o) {
  return o ? json::writeCompact(json::Value(*o)) : "nothing";
}

class BoardProfileTest : public ::testing::Test {
 protected:
  // The data directory is set with a blank on each side to show that the setting is trimmed.
  BoardProfileTest() {
    // Blanks around a setting do not matter.
    std::string padded = data();
    padded.insert(0, 1, ' ');
    padded += ' ';
    env.set("KELP_DATA_DIR", padded);
    env.set("KELP_REPO_ROOT", repo());
  }
  std::string data() const { return dir.sub("data"); }
  std::string repo() const { return dir.sub("repo"); }
  // The five candidate files of id, in lookup order.
  std::vector<std::string> candidates(const std::string& id) const {
    return {data() + "/downloads/profiles/" + id + "/catalog-entry.json",
            data() + "/downloads/profiles/" + id + "/nuv-profile.json",
            data() + "/downloads/boards/" + id + "/board-entry.json",
            data() + "/downloads/boards/" + id + "/board-package.json",
            repo() + "/docs/library/boards/" + id + "/board-package.json"};
  }
  harness::TempDir dir;
  testing::ScopedEnv env;
};

// All five files are written, each named after its index. After each check the winning file is
// spoiled so that the next one must win: i=0 and i=3 become "[1]", i=1 and i=4 become directories,
// and i=2 becomes "{broken". Once all five are spoiled, nothing is found.
TEST_F(BoardProfileTest, FirstReadableObjectOfTheFiveWins) {
  std::vector<std::string> files = candidates("b1");
  for (size_t i = 0; i < files.size(); ++i)
    harness::writeFile(files[i], R"({"name":"file)" + std::to_string(i) + R"("})");
  for (size_t i = 0; i < files.size(); ++i) {
    // The padded id " b1 " is trimmed, and because the files hold no id, profile_id falls back to
    // "b1".
    std::optional<json::Object> p = loadOfflineBoardProfile(" b1 ");
    ASSERT_TRUE(p) << i;
    EXPECT_EQ(p->find("name")->asString(), "file" + std::to_string(i));
    EXPECT_EQ(p->find("profile_id")->asString(), "b1");
    // Spoil this file in a different way each time; the next one is used.
    fs::remove(files[i]);
    if (i % 3 == 0) harness::writeFile(files[i], "[1]");
    if (i % 3 == 1) fs::create_directories(files[i]);
    if (i % 3 == 2) harness::writeFile(files[i], "{broken");
  }
  EXPECT_EQ(compact(loadOfflineBoardProfile("b1")), "nothing");
}

// With the data directory blank, the downloaded file at index 0 is no longer a candidate, so the
// shipped one wins. Blanking the repository root as well leaves no candidates, and restoring the
// data directory puts the downloaded file back ahead of the shipped one.
TEST_F(BoardProfileTest, EachSettingEnablesOnlyItsOwnFiles) {
  std::vector<std::string> files = candidates("b2");
  harness::writeFile(files[0], R"({"name":"downloaded"})");
  harness::writeFile(files[4], R"({"name":"shipped"})");
  env.set("KELP_DATA_DIR", "");
  EXPECT_EQ(loadOfflineBoardProfile("b2")->find("name")->asString(), "shipped");
  env.set("KELP_REPO_ROOT", "  ");
  EXPECT_EQ(compact(loadOfflineBoardProfile("b2")), "nothing");
  env.set("KELP_DATA_DIR", data());
  EXPECT_EQ(loadOfflineBoardProfile("b2")->find("name")->asString(), "downloaded");
}

// The cases check defaults for an empty object; scalars copied whatever their type, the string
// "true" not counting as a flag, and extra keys dropped; and values of the wrong type replaced by
// defaults, with an empty id falling back to the requested one.
TEST_F(BoardProfileTest, AnswerHasTheFixedKeysWhateverTheFileHolds) {
  struct Case {
    std::string file;
    std::string want;
  };
  const Case cases[] = {
      {R"({})",
       R"({"disabled_in_dtb":[],"headless":false,"is_desktop":false,"modules":{},"name":null,"peripherals":[],"platform":null,"profile_id":"b3","soc":null,"target_nodes":null,"target_os":null})"},
      {R"({"id":"real-id","name":1,"soc":["s"],"platform":"p","target_os":{"k":"linux"},"target_nodes":[1],
           "headless":true,"is_desktop":"true","modules":{"display":{"enabled":true}},
           "peripherals":["uart"],"disabled_in_dtb":["spi0"],"extra":"ignored"})",
       R"({"disabled_in_dtb":["spi0"],"headless":true,"is_desktop":false,"modules":{"display":{"enabled":true}},"name":1,"peripherals":["uart"],"platform":"p","profile_id":"real-id","soc":["s"],"target_nodes":[1],"target_os":{"k":"linux"}})"},
      {R"({"id":"","headless":1,"modules":[1],"peripherals":{"a":1},"disabled_in_dtb":"spi0"})",
       R"({"disabled_in_dtb":[],"headless":false,"is_desktop":false,"modules":{},"name":null,"peripherals":[],"platform":null,"profile_id":"b3","soc":null,"target_nodes":null,"target_os":null})"},
      // A wrapped profile: "profile" first, then "board"; wrappers that are
      // not objects are ignored.
      {R"({"name":"outer","board":{"name":"board"},"profile":{"name":"profile"}})", "profile"},
      {R"({"name":"outer","board":{"name":"board"},"profile":"x"})", "board"},
      {R"({"name":"outer","board":[],"profile":null})", "outer"},
  };
  // Index 3 is the data directory's board-package.json; the earlier candidates do not exist, so
  // this file wins each time it is rewritten.
  std::string file = candidates("b3")[3];
  for (const Case& c : cases) {
    harness::writeFile(file, c.file);
    std::optional<json::Object> p = loadOfflineBoardProfile("b3");
    ASSERT_TRUE(p) << c.file;
    // A want that starts with '{' is the whole expected answer; otherwise it is only the expected
    // name.
    if (c.want.starts_with('{')) EXPECT_EQ(compact(p), c.want);
    else EXPECT_EQ(p->find("name")->asString(), c.want);
  }
}

TEST_F(BoardProfileTest, HostProfileIsBuiltIn) {
  // A file under the host id is never read, and no setting is needed.
  harness::writeFile(candidates("desktop.host-os.native")[0], R"({"name":"from a file"})");
  env.set("KELP_DATA_DIR", "");
  env.set("KELP_REPO_ROOT", "");
  // The id is trimmed before it is compared with the host id, and the built-in answer has no
  // target_os or target_nodes keys.
  EXPECT_EQ(compact(loadOfflineBoardProfile(" desktop.host-os.native ")),
            R"x({"disabled_in_dtb":[],"headless":false,"is_desktop":true,"modules":{},"name":"Desktop Host (Native)","peripherals":[],"platform":"desktop-native","profile_id":"desktop.host-os.native","soc":"host-native"})x");
}

// Each id is blank, a dot name, or contains a slash, a backslash or a NUL. The decoy files sit
// where such an id would lead once joined into a path, such as "a/b" reaching
// profiles/a/b/catalog-entry.json, and none of them may be read.
TEST_F(BoardProfileTest, IdsThatAreNotOnePathComponentFindNothing) {
  // Files that a separator or a dot id would reach if it were joined blindly.
  harness::writeFile(data() + "/downloads/catalog-entry.json", R"({"name":"escaped"})");
  harness::writeFile(data() + "/downloads/profiles/catalog-entry.json", R"({"name":"escaped"})");
  harness::writeFile(data() + "/downloads/profiles/a/b/catalog-entry.json", R"({"name":"escaped"})");
  harness::writeFile(data() + "/downloads/profiles/a\\b/catalog-entry.json", R"({"name":"escaped"})");
  harness::writeFile(dir.sub("catalog-entry.json"), R"({"name":"escaped"})");
  const std::string ids[] = {"", "   ", ".", "..", " .. ", "a/b", "a\\b", "../../..", "/etc",
                             std::string("a\0b", 3)};
  for (const std::string& id : ids) EXPECT_EQ(compact(loadOfflineBoardProfile(id)), "nothing") << id;
}

// Only an enabled flag that is exactly true together with the lowercase interface "fbdev" passes.
TEST(FbdevDisplay, NeedsAnEnabledFbdevDisplayModule) {
  struct Case {
    std::string modules;
    bool want;
  };
  const Case cases[] = {
      {R"({"display":{"enabled":true,"interface":"fbdev"}})", true},
      {R"({"display":{"enabled":true,"interface":"drm"}})", false},
      {R"({"display":{"enabled":true,"interface":"FBDEV"}})", false},
      {R"({"display":{"enabled":false,"interface":"fbdev"}})", false},
      {R"({"display":{"enabled":"true","interface":"fbdev"}})", false},
      {R"({"display":{"interface":"fbdev"}})", false},
      {R"({"display":["fbdev"]})", false},
      {R"({})", false},
  };
  for (const Case& c : cases) {
    json::Object profile = json::makeMap({{"modules", *json::parse(c.modules)}});
    EXPECT_EQ(hasFbdevDisplay(profile), c.want) << c.modules;
  }
}

}  // namespace
}  // namespace project
