#include "doclib/intake/tree_state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "doclib/store/store_test_util.h"

namespace doclib {
namespace {

FileIdentity identity(int64_t n) { return {1, n, n * 10, n * 1000000000, n * 1000000000 + 1}; }

TEST(TreeSyncState, RecordsAreFoundInPlaceAndADamagedStateIsNone) {
  testing::ScratchStore s;
  // Saved in any order, found by path.
  saveTreeState(s.store, "docs", "the key", identity(99),
                {{"b.md", encodeTreeSources({{"b.md", identity(2)}, {"img/b.png", identity(3)}}), identity(20)},
                 {"a/x.md", encodeTreeSources({{"a/x.md", identity(1)}}), identity(10)},
                 {"c.md", encodeTreeSources({{"c.md", identity(4)}}), identity(30)}});
  TreeSyncState state = loadTreeState(s.store, "docs");
  // The manifests' identities are read only when asked for.
  EXPECT_EQ(state.record(0).manifest, FileIdentity{});
  state.readManifests();
  EXPECT_EQ(state.key, "the key");
  EXPECT_EQ(state.manifestsDir, identity(99));
  ASSERT_EQ(state.size(), 3u);
  struct Case {
    std::string path;
    size_t index;
    FileIdentity manifest;
  };
  for (const Case& c : {Case{"a/x.md", 0, identity(10)}, Case{"b.md", 1, identity(20)}, Case{"c.md", 2, identity(30)}}) {
    // Without a hint, with the right one, a wrong one and one past the end.
    for (size_t hint : {SIZE_MAX, c.index, (c.index + 1) % 3, size_t{7}}) {
      std::optional<size_t> found = state.find(c.path, hint);
      ASSERT_EQ(found, c.index) << c.path << " hint " << hint;
    }
    TreePageRecord r = state.record(c.index);
    EXPECT_EQ(r.relPath, c.path);
    EXPECT_EQ(r.manifest, c.manifest);
  }
  EXPECT_EQ(state.record(1).sources, encodeTreeSources({{"b.md", identity(2)}, {"img/b.png", identity(3)}}));
  EXPECT_FALSE(state.find("b.m"));
  EXPECT_FALSE(state.find("d.md", 2));
  EXPECT_EQ(loadTreeState(s.store, "other").size(), 0u);

  // They come only from the very file the records came from: once it was
  // replaced, they stay unknown.
  TreeSyncState earlier = loadTreeState(s.store, "docs");
  saveTreeState(s.store, "docs", "the key", identity(99), {{"a/x.md", encodeTreeSources({{"a/x.md", identity(1)}}), identity(77)}});
  earlier.readManifests();
  EXPECT_EQ(earlier.record(0).manifest, FileIdentity{});

  // Cut short anywhere, a state is no state at all.
  std::string path = s.dir.sub("data/doc-library/tree-sync/docs.state");
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 3);
  TreeSyncState cut = loadTreeState(s.store, "docs");
  EXPECT_EQ(cut.size(), 0u);
  EXPECT_TRUE(cut.key.empty());
}

}  // namespace
}  // namespace doclib
