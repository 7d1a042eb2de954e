/*
 * Checks BatchWriter. Staged files stay out of place until commit, and commit renames the first
 * rank before the second. A target staged twice is written once, a batch dropped without a commit
 * leaves no temporary file, and a failed stage reports its path.
 */
#include "doclib/intake/tree_batch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"

namespace doclib {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(BatchWriter, NothingIsInPlaceBeforeTheCommitAndNothingIsLeftWithout) {
  // The directory name carries the process id, so concurrent test processes use separate
  // directories.
  fs::path dir = fs::temp_directory_path() / ("batch-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string blob = (dir / "blob").string(), manifest = (dir / "manifest").string();
  {
    BatchWriter batch(dir.string());
    ASSERT_TRUE(batch.stage(manifest, "m", 1));
    ASSERT_TRUE(batch.stage(blob, "b", 0));
    // The second stage of the same target succeeds but writes nothing, so the blob keeps "b".
    ASSERT_TRUE(batch.stage(blob, "again", 0));  // staged once
    EXPECT_EQ(batch.staged(), 2u);
    EXPECT_FALSE(fs::exists(blob));
    EXPECT_FALSE(fs::exists(manifest));
    ASSERT_TRUE(batch.commit());
    // The first rank goes first: a manifest never names a blob not yet there.
    EXPECT_EQ(batch.committed(), (std::vector<std::string>{blob, manifest}));
    EXPECT_EQ(files::readFile(blob), "b");
    EXPECT_EQ(files::readFile(manifest), "m");
    // This file is staged but never committed. The destructor at the end of the scope must remove
    // its temporary file.
    ASSERT_TRUE(batch.stage((dir / "abandoned").string(), "x", 0));
  }
  // A batch dropped before its commit leaves no temporary file behind.
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"blob", "manifest"}));
  fs::remove_all(dir);
}

TEST(BatchWriter, AFailedStageReportsThePath) {
  BatchWriter batch("/");
  // The parent directory does not exist, so opening the temporary file fails.
  auto staged = batch.stage("/nonexistent-dir-for-batch/x", "x", 0);
  ASSERT_FALSE(staged);
  EXPECT_NE(staged.error().find("/nonexistent-dir-for-batch/x"), std::string::npos);
}

}  // namespace
}  // namespace doclib
