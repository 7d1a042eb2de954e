/*
 * Tests workspace inspection on trees built per case in a temporary directory: emptiness, detected
 * languages and their fixed order, and how marker files follow links.
 */
#include "project/workspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "harness/harness.h"

namespace project {
namespace {

namespace fs = std::filesystem;

TEST(Workspace, EmptinessAndLanguagesFromOneListing) {
  // Each case lists the entries to create, the expected emptiness and the languages in the order
  // they must come back.
  struct Case {
    std::vector<std::string> files;  // a trailing "/" makes a directory
    bool empty;
    std::vector<std::string> languages;
  };
  const Case cases[] = {
      {{}, true, {}},
      {{".git/", "README.md", "nuv-deploy.json", ".agents/", "AGENTS.md", "CLAUDE.md", ".DS_Store",
        ".gitignore", ".gitattributes"},
       true, {}},
      {{"readme.md"}, false, {}},  // the ignore names are exact
      {{"go.mod/"}, false, {"go"}},  // an entry of the name, even a directory
      {{"src/main.rs"}, false, {"rust"}},
      {{"src/main.rs/"}, false, {}},  // a marker file must not be a directory
      {{"main.c", "src/main.cpp", "tsconfig.json", "requirements.txt", "Cargo.toml", "main.go"},
       false, {"rust", "go", "c", "cpp", "typescript", "python"}},
      {{"package.json", "pyproject.toml", "src/main.c", "main.c"}, false, {"c", "typescript", "python"}},
  };
  for (const Case& c : cases) {
    harness::TempDir dir;
    for (const std::string& f : c.files) {
      if (f.ends_with('/')) fs::create_directories(dir.sub(f));
      else harness::writeFile(dir.sub(f), "x");
    }
    WorkspaceInfo info = inspectWorkspaceOffline(dir.path());
    EXPECT_EQ(info.empty, c.empty) << ::testing::PrintToString(c.files);
    // Languages are compared as a whole vector, so the table order rust, go, c, cpp, typescript,
    // python is checked, not only membership.
    EXPECT_EQ(info.languages, c.languages) << ::testing::PrintToString(c.files);
  }
}

TEST(Workspace, UnlistableDirectoriesCountAsEmpty) {
  harness::TempDir dir;
  // A path that does not exist cannot be opened for listing, so it reports empty.
  EXPECT_TRUE(inspectWorkspaceOffline(dir.sub("missing")).empty);
  harness::writeFile(dir.sub("file"), "x");
  // A regular file cannot be listed as a directory either, so it reads as empty with no languages.
  WorkspaceInfo onFile = inspectWorkspaceOffline(dir.sub("file"));
  EXPECT_TRUE(onFile.empty);
  EXPECT_TRUE(onFile.languages.empty());
}

TEST(Workspace, FileExistsFollowsLinks) {
  harness::TempDir dir;
  harness::writeFile(dir.sub("f"), "x");
  fs::create_directories(dir.sub("d"));
  fs::create_symlink(dir.sub("f"), dir.sub("to-file"));
  fs::create_symlink(dir.sub("d"), dir.sub("to-dir"));
  fs::create_symlink(dir.sub("nowhere"), dir.sub("dangling"));
  ASSERT_EQ(::mkfifo(dir.sub("fifo").c_str(), 0600), 0);
  EXPECT_TRUE(fileExistsOffline(dir.sub("f")));
  EXPECT_TRUE(fileExistsOffline(dir.sub("to-file")));
  // A pipe is not a directory, so it counts as an existing file.
  EXPECT_TRUE(fileExistsOffline(dir.sub("fifo")));
  EXPECT_FALSE(fileExistsOffline(dir.sub("d")));
  EXPECT_FALSE(fileExistsOffline(dir.sub("to-dir")));
  // The link's target is missing, so stat fails and the link does not count.
  EXPECT_FALSE(fileExistsOffline(dir.sub("dangling")));
  EXPECT_FALSE(fileExistsOffline(""));
}

}  // namespace
}  // namespace project
