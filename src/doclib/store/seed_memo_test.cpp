#include "doclib/store/seed_memo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "doclib/store/catalogue.h"
#include "doclib/store/seed.h"
#include "doclib/store/store_test_util.h"

namespace doclib {
namespace {

std::string shipped(std::string_view id, std::string_view version = "1.0.0") {
  return "---\ndoc_id: " + std::string(id) + "\nversion: " + std::string(version) + "\n---\n# " + std::string(id) +
         "\n";
}

struct MemoOn : testing::ScratchStore {
  MemoOn() { setSeedCheckMemo(true); }
  ~MemoOn() { setSeedCheckMemo(false); }
  void ship(const std::string& rel, std::string_view text) { dir.write("repo/" + rel, text); }
  // Runs the check until it is remembered as clean, so that the next change
  // meets a memo that would skip the check if it missed the change.
  void settle() {
    EnsureSeeded(store);
    // Changes less than a second old are never remembered as clean.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EnsureSeeded(store);
    ASSERT_TRUE(seedCheckKnownClean(store, seedCheckFingerprint(store)));
  }
  std::string version(const std::string& id) {
    auto m = readManifestOnly(store.ManifestsDir() + "/" + id + ".json");
    return m ? m->version : "<none>";
  }
};

// With the memo on, every change a seeding check would act on still reaches
// the next read: new, upgraded and removed shipped documents, and a manifest
// replaced by another writer.
TEST(SeedMemo, ChangesStillReachTheNextCheck) {
  MemoOn s;
  s.ship("docs/library/a.md", shipped("a"));
  s.settle();
  EXPECT_EQ(s.version("a"), "1.0.0");

  s.ship("docs/library/sub/b.md", shipped("b"));
  EnsureSeeded(s.store);
  EXPECT_EQ(s.version("b"), "1.0.0");

  s.settle();
  s.ship("docs/library/a.md", shipped("a", "1.1.0"));
  EnsureSeeded(s.store);
  EXPECT_EQ(s.version("a"), "1.1.0");

  s.settle();
  // Another writer puts back an older bundled manifest: the upgrade runs again.
  std::string path = s.store.ManifestsDir() + "/a.json";
  std::string text = *files::readFile(path);
  size_t at = text.find("\"1.1.0\"");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 7, "\"1.0.0\"");
  ASSERT_TRUE(files::atomicWriteFile(path, text));
  EnsureSeeded(s.store);
  EXPECT_EQ(s.version("a"), "1.1.0");

  s.settle();
  std::filesystem::remove(s.dir.sub("repo/docs/library/sub/b.md"));
  EnsureSeeded(s.store);
  EXPECT_EQ(s.version("b"), "<none>");
}

TEST(SeedMemo, FreshChangesAreNotRememberedAndOffForgets) {
  MemoOn s;
  s.ship("docs/library/a.md", shipped("a"));
  EnsureSeeded(s.store);
  EnsureSeeded(s.store);
  // A change in the same clock tick could leave the times as they are, so
  // a just-changed store is checked again on every read.
  EXPECT_FALSE(seedCheckKnownClean(s.store, seedCheckFingerprint(s.store)));
  s.settle();
  SeedFingerprint fp = seedCheckFingerprint(s.store);
  EXPECT_FALSE(seedCheckKnownClean(Store{s.store.DataDir, s.dir.sub("other")}, fp));
  setSeedCheckMemo(false);
  EXPECT_FALSE(seedCheckKnownClean(s.store, fp));
}

// Our own write to the manifests directory is remembered as clean at once,
// fresh as the directory is; a change by anyone else meanwhile still reaches
// the next check.
TEST(SeedMemo, OwnWritesAreRememberedAtOnceOtherChangesStillShow) {
  MemoOn s;
  s.ship("docs/library/a.md", shipped("a"));
  s.settle();
  std::optional<SeedFingerprint> before = ensureSeededOrSkip(s.store);
  ASSERT_TRUE(before);
  std::string manifest = *files::readFile(s.store.ManifestsDir() + "/a.json");
  ASSERT_TRUE(files::atomicWriteFile(s.store.ManifestsDir() + "/user.json", manifest));
  EXPECT_FALSE(ensureSeededOrSkip(s.store)) << "a fresh directory is not trusted without write-through";
  rememberOwnManifestWrite(s.store, before);
  EXPECT_TRUE(ensureSeededOrSkip(s.store));

  s.settle();
  before = ensureSeededOrSkip(s.store);
  ASSERT_TRUE(before);
  s.ship("docs/library/b.md", shipped("b"));
  ASSERT_TRUE(files::atomicWriteFile(s.store.ManifestsDir() + "/user2.json", manifest));
  rememberOwnManifestWrite(s.store, before);
  EnsureSeeded(s.store);
  EXPECT_EQ(s.version("b"), "1.0.0");
}

}  // namespace
}  // namespace doclib
