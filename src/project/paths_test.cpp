/*
 * Tests how the project directory is resolved, how the manifest walk from a start directory
 * reaches up to two parents, and which entries count as targets. Each manifest case builds its own
 * tree in a harness temporary directory, so no case sees another's files.
 */
#include "project/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "harness/harness.h"

namespace project {
namespace {

namespace fs = std::filesystem;

// A manifest with one object target; placed above a start directory, it shows which level the walk
// settled on.
const char kGood[] = R"({"targets":[{"id":"app"}]})";

TEST(ProjectDir, FlagTrimmedAndMadeAbsoluteElseWorkingDirectory) {
  std::string cwd = fs::current_path().string();
  EXPECT_EQ(resolveProjectDir(""), cwd);
  EXPECT_EQ(resolveProjectDir("  "), cwd);
  // Example: the flag is trimmed to "/x/y/../z/", then cleaned lexically, so ".." drops "y" and
  // the trailing slash goes, giving "/x/z" without consulting the disk.
  EXPECT_EQ(resolveProjectDir(" /x/y/../z/ "), "/x/z");
  EXPECT_EQ(resolveProjectDir("sub/dir"), cwd + "/sub/dir");
  EXPECT_EQ(resolveProjectDir("."), cwd);
}

TEST(ManifestRoot, FoundInTheDirectoryOrUpToTwoAbove) {
  harness::TempDir dir;
  std::string top = dir.sub("top");
  harness::writeFile(top + "/nuv-deploy.json", kGood);
  fs::create_directories(top + "/a/b/c");
  for (const std::string& start : {top, top + "/a", top + "/a/b/"}) {
    ManifestLocation loc = findManifestRootOffline(start);
    EXPECT_EQ(loc.root, top) << start;
    EXPECT_EQ(loc.path, top + "/nuv-deploy.json");
    ASSERT_TRUE(loc.manifest);
    EXPECT_EQ(manifestTargets(*loc.manifest).size(), 1u);
  }
  // "c/../c" cleans to top/a/b/c, whose grandparent is top/a, so top is out of reach and the
  // cleaned start becomes the root with no manifest.
  ManifestLocation tooDeep = findManifestRootOffline(top + "/a/b/c/../c");
  EXPECT_EQ(tooDeep.root, top + "/a/b/c");
  EXPECT_EQ(tooDeep.path, "");
  EXPECT_FALSE(tooDeep.manifest);
}

// Whatever lies under the manifest's name in the starting directory, the
// walk never stalls or fails: an unusable manifest is absent and the
// parent's is used.
TEST(ManifestRoot, UnusableManifestsCountAsAbsent) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> make;
  };
  auto content = [](std::string text) {
    return [text](const std::string& path) { harness::writeFile(path, text); };
  };
  // Each maker puts something unusable at the manifest path: JSON that is not an object, broken or
  // empty text, 5000 nested arrays (the next test reads 500, so the depth limit lies between), a
  // directory, links that loop or dangle, a pipe that would block a reader with no writer, or a
  // link to the endless /dev/zero.
  const Case cases[] = {
      {"array", content("[1,2]")},
      {"null", content("null")},
      {"text", content(R"("targets")")},
      {"empty", content("")},
      {"broken", content(R"({"targets":[)")},
      {"too deep", content(R"({"a":)" + std::string(5000, '[') + std::string(5000, ']') + "}")},
      {"directory", [](const std::string& path) { fs::create_directories(path + "/x"); }},
      {"link loop",
       [](const std::string& path) {
         fs::create_symlink(path + ".b", path);
         fs::create_symlink(path, path + ".b");
       }},
      {"dangling link", [](const std::string& path) { fs::create_symlink(path + ".none", path); }},
      {"pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"endless device", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }},
  };
  for (const Case& c : cases) {
    harness::TempDir dir;
    // The parent always holds a good manifest, so a passing case shows the bad one was skipped
    // rather than nothing being found.
    harness::writeFile(dir.sub("nuv-deploy.json"), kGood);
    std::string start = dir.sub("proj");
    fs::create_directories(start);
    c.make(start + "/nuv-deploy.json");
    ManifestLocation loc = findManifestRootOffline(start);
    EXPECT_EQ(loc.root, dir.path()) << c.name;
    EXPECT_TRUE(loc.manifest) << c.name;
  }
}

TEST(ManifestRoot, LargeOrOddButValidManifestsAreRead) {
  struct Case {
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"huge", R"({"notes":")" + std::string(16 << 20, 'x') + R"(","targets":[{"id":"app"}]})"},
      {"deep but allowed", R"({"deep":)" + std::string(500, '[') + std::string(500, ']') +
                               R"(,"targets":[{"id":"app"}]})"},
  };
  for (const Case& c : cases) {
    harness::TempDir dir;
    harness::writeFile(dir.sub("nuv-deploy.json"), c.text);
    ManifestLocation loc = findManifestRootOffline(dir.path());
    ASSERT_TRUE(loc.manifest) << c.name;
    EXPECT_EQ(manifestTargets(*loc.manifest).size(), 1u) << c.name;
  }
}

// Manifests are written by other programs: one stray Latin-1 byte in an
// unrelated text does not cost the project its targets.
TEST(ManifestRoot, StrayLatin1ByteKeepsTheTargets) {
  harness::TempDir dir;
  // \xE9 alone is not valid UTF-8; the object must still parse and keep its target.
  harness::writeFile(dir.sub("nuv-deploy.json"), "{\"notes\":\"caf\xE9\",\"targets\":[{\"id\":\"app\"}]}");
  ManifestLocation loc = findManifestRootOffline(dir.path());
  ASSERT_TRUE(loc.manifest);
  EXPECT_EQ(manifestTargets(*loc.manifest).size(), 1u);
}

TEST(ManifestTargets, ObjectsOfTargetsElseOfApplications) {
  struct Case {
    std::string manifest;
    size_t count;
  };
  // In the first case targets is an array, so applications is ignored and only its two object
  // elements count; an array with no objects still wins (0), while a targets value that is not an
  // array falls back to applications.
  const Case cases[] = {
      {R"({"targets":[{"id":"a"},1,"x",null,[],{"id":"b"}],"applications":[{}]})", 2},
      {R"({"targets":[1],"applications":[{}]})", 0},
      {R"({"targets":{"id":"a"},"applications":[{},{}]})", 2},
      {R"({"applications":"x"})", 0},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.manifest);
    ASSERT_TRUE(v);
    EXPECT_EQ(manifestTargets(v->asObject()).size(), c.count) << c.manifest;
  }
}

}  // namespace
}  // namespace project
