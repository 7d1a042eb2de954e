/*
 * Checks the temporary-name rule against names that must pass and names that must fail. It then
 * fills a scratch store with files that do and do not have the temporary shape, backdates some of
 * them by an hour, and expects the sweep to remove exactly the three stale temporary files in the
 * root, manifests and blobs directories.
 */
#include "doclib/intake/leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "doclib/store/store_test_util.h"

namespace doclib {
namespace {

namespace fs = std::filesystem;

TEST(Leftovers, TemporaryNames) {
  const std::pair<std::string, bool> cases[] = {
      {"doc.json.tmp.123.0a1b2c3d", true},
      {"0123abcd.tmp.1.ffffffff", true},
      {"index.json.tmp.99.deadbeef", true},
      {"doc.json", false},
      {"doc.json.tmp.123.0A1B2C3D", false},  // upper case is not what the writers use
      {"doc.json.tmp.123.0a1b2c3", false},
      {"doc.json.tmp.x.0a1b2c3d", false},
      {"doc.json.tmp..0a1b2c3d", false},
      {".tmp.1.0a1b2c3d", false},
      {"doc.json.tmpx.1.0a1b2c3d", false},
  };
  for (const auto& [name, temporary] : cases) EXPECT_EQ(isTemporaryFileName(name), temporary) << name;
}

TEST(Leftovers, SweepRemovesOnlyStaleTemporaryFiles) {
  testing::ScratchStore s;
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  auto make = [&](const std::string& path, bool stale) {
    EXPECT_TRUE(files::atomicWriteFile(path, "x"));
    // One hour is well past the default ten-minute age, so every backdated file counts as stale.
    if (stale) fs::last_write_time(path, old);
    return path;
  };
  std::string staleManifest = make(s.store.ManifestsDir() + "/a.json.tmp.1.00000000", true);
  std::string staleBlob = make(s.store.BlobsDir() + "/abcd.tmp.22.0badf00d", true);
  std::string staleIndex = make(s.store.RootDir() + "/index.json.tmp.3.12345678", true);
  std::string fresh = make(s.store.ManifestsDir() + "/b.json.tmp.1.00000001", false);
  std::string oldManifest = make(s.store.ManifestsDir() + "/c.json", true);
  // This file sits in a subdirectory of the root; the sweep lists only the three directories
  // themselves and does not descend.
  std::string elsewhere = make(s.store.RootDir() + "/other/d.json.tmp.1.00000002", true);
  // A link of that name is not a file of ours to remove.
  fs::create_symlink(oldManifest, s.store.ManifestsDir() + "/e.json.tmp.1.00000003");

  // Three removals: fresh is too young, c.json lacks the shape, and the link is not a regular
  // file.
  EXPECT_EQ(sweepStaleTemporaryFiles(s.store), 3);
  for (const std::string& gone : {staleManifest, staleBlob, staleIndex}) EXPECT_FALSE(fs::exists(gone)) << gone;
  for (const std::string& kept : {fresh, oldManifest, elsewhere}) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(s.store.ManifestsDir() + "/e.json.tmp.1.00000003"));
  // A store that does not exist yet is nothing to sweep.
  EXPECT_EQ(sweepStaleTemporaryFiles(Store{s.dir.sub("none"), ""}), 0);
}

}  // namespace
}  // namespace doclib
