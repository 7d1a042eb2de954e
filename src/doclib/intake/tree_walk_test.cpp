/*
 * Builds a temporary tree of 2502 Markdown pages among files the walk must skip, then checks that
 * walkMarkdownTree returns exactly those pages, sorted by path, each with the identity lstat gives
 * it, and that it fails on a missing root.
 */
#include "doclib/intake/tree_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace doclib {
namespace {

namespace fs = std::filesystem;

// Parent folders come first, since the stream cannot create them.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Large enough that the pages' identities are taken on several threads.
TEST(WalkMarkdownTree, FindsEveryPageInPathOrderWithItsOwnIdentity) {
  // The process id keeps concurrent runs apart, and the removal below clears whatever an earlier
  // run left.
  fs::path root = fs::temp_directory_path() / ("walk-" + std::to_string(::getpid()));
  fs::remove_all(root);
  std::vector<std::string> expected;
  for (int folder = 0; folder < 5; ++folder) {
    for (int page = 0; page < 500; ++page) {
      std::string rel = "part" + std::to_string(folder) + "/page" + std::to_string(1000 + page) + ".md";
      writeFile(root / rel, "# Page " + std::to_string(page) + std::string(page % 7, '\n'));
      expected.push_back(rel);
    }
  }
  writeFile(root / "a/b/deep.markdown", "# Deep\n");
  writeFile(root / "index.md", "# Index\n");
  // Never pages: other files, hidden names, node_modules, links.
  writeFile(root / "part0/figure.png", "png");
  writeFile(root / ".hidden/secret.md", "# Hidden\n");
  writeFile(root / "part1/.draft.md", "# Draft\n");
  writeFile(root / "node_modules/pkg/readme.md", "# Package\n");
  // Both links lead to real pages, so only skipping links keeps them out of the answer.
  fs::create_symlink(root / "index.md", root / "part2/link.md");
  fs::create_directory_symlink(root / "part3", root / "linked-folder");
  expected.push_back("a/b/deep.markdown");
  expected.push_back("index.md");
  // Byte order puts "a/b/deep.markdown" before "index.md" and both before "part0/…", as the walk
  // must.
  std::sort(expected.begin(), expected.end());

  auto walked = walkMarkdownTree(root.string(), 100);  // a low guess only costs growth
  ASSERT_TRUE(walked) << walked.error();
  ASSERT_EQ(walked->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const TreeFile& f = (*walked)[i];
    ASSERT_EQ(f.relPath, expected[i]);
    struct stat st {};
    // lstat reads the entry itself, matching a walk that never follows links.
    ASSERT_EQ(::lstat((root / f.relPath).c_str(), &st), 0);
    ASSERT_EQ(f.identity, identityOf(st)) << f.relPath;
  }
  EXPECT_FALSE(walkMarkdownTree((root / "missing").string()));
  fs::remove_all(root);
}

}  // namespace
}  // namespace doclib
