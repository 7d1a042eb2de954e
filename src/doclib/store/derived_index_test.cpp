/*
 * Checks the fingerprint store end to end on a scratch store: one row per repository root with the
 * later save winning, no directory created when the store is absent, and a file of non-database
 * bytes replaced so that later saves and loads work.
 */
#include "doclib/store/derived_index.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "doclib/store/store_test_util.h"

namespace doclib {
namespace {

namespace fs = std::filesystem;

TEST(DerivedIndex, RemembersOneFingerprintPerRepositoryRoot) {
  testing::ScratchStore s;
  fs::create_directories(s.store.RootDir());
  EXPECT_FALSE(loadCleanSeedFingerprint(s.store));
  saveCleanSeedFingerprint(s.store, "first");
  saveCleanSeedFingerprint(s.store, "second");
  // Same data directory and so the same index file, but another repository root and so another
  // row.
  Store otherRepo{s.store.DataDir, s.dir.sub("other-repo")};
  saveCleanSeedFingerprint(otherRepo, "other");
  EXPECT_EQ(loadCleanSeedFingerprint(s.store), "second");
  EXPECT_EQ(loadCleanSeedFingerprint(otherRepo), "other");
}

TEST(DerivedIndex, NeverCreatesTheStore) {
  testing::ScratchStore s;
  saveCleanSeedFingerprint(s.store, "fp");
  // The save had nowhere to write, so there is nothing to load.
  EXPECT_FALSE(loadCleanSeedFingerprint(s.store));
  EXPECT_FALSE(fs::exists(s.store.DataDir));
}

TEST(DerivedIndex, AFileThatIsNoDatabaseIsReplaced) {
  testing::ScratchStore s;
  fs::create_directories(s.store.RootDir());
  std::string path = s.store.RootDir() + "/index.sqlite";
  // 4096 bytes of 'x' are not a database; the load finds nothing, and the file is replaced rather
  // than left to fail the save.
  ASSERT_TRUE(files::atomicWriteFile(path, std::string(4096, 'x')));
  EXPECT_FALSE(loadCleanSeedFingerprint(s.store));
  saveCleanSeedFingerprint(s.store, "fp");
  EXPECT_EQ(loadCleanSeedFingerprint(s.store), "fp");
}

}  // namespace
}  // namespace doclib
