/*
 * Tests three things. First, writeEntryBlobs, fed an entry from computeFileEntryMemory, must leave
 * the same blob files as storeFileAsBlobs for several chunk thresholds. Second, it must not
 * rewrite blobs already present, and must report a blocked blob directory as an error. Third,
 * frontmatterValues must agree with ParseYamlFrontmatter on texts with and without a well-formed
 * header.
 */
#include "doclib/intake/intake_common.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "doclib/frontmatter/yaml.h"
#include "doclib/store/store_test_util.h"

namespace doclib {
namespace {

// The blobs written from a computed entry are exactly those the hashing
// writer stores for the same bytes.
TEST(EntryBlobs, MatchTheHashingWriter) {
  testing::ScratchStore a, b;
  std::string bytes;
  // About 48,890 bytes of text, so thresholds 4099 and 7000 both split it into chunks.
  for (int i = 0; i < 5000; ++i) bytes += "line " + std::to_string(i) + "\n";
  // Threshold 0 and the exact byte count check the edges as well as two sizes below the length.
  for (int64_t threshold : {int64_t{0}, int64_t{4099}, static_cast<int64_t>(bytes.size()), int64_t{7000}}) {
    DocFileEntry computed = computeFileEntryMemory("f.md", bytes, "text/markdown", threshold);
    ASSERT_TRUE(writeEntryBlobs(a.store, computed, bytes));
    auto stored = storeFileAsBlobs(b.store, "f.md", bytes, "text/markdown", threshold);
    ASSERT_TRUE(stored);
    // The entry computed in memory must equal the one the hashing writer returns for the same
    // bytes.
    EXPECT_EQ(computed, *stored);
  }
  std::vector<std::string> namesA, namesB;
  for (const auto& e : std::filesystem::directory_iterator(a.store.BlobsDir())) {
    namesA.push_back(e.path().filename().string());
    // Each blob file name must be the SHA-256 hex of its own content.
    EXPECT_EQ(files::sha256Hex(files::readFile(e.path().string()).value()), namesA.back());
  }
  for (const auto& e : std::filesystem::directory_iterator(b.store.BlobsDir())) namesB.push_back(e.path().filename().string());
  std::sort(namesA.begin(), namesA.end());
  std::sort(namesB.begin(), namesB.end());
  // Both stores must hold the same set of blob names.
  EXPECT_EQ(namesA, namesB);
}

TEST(EntryBlobs, ExistingBlobsAreLeftAlone) {
  testing::ScratchStore s;
  DocFileEntry entry = computeFileEntryMemory("f.md", "abc", "text/markdown", 0);
  ASSERT_TRUE(writeEntryBlobs(s.store, entry, "abc"));
  // substr(7) drops the "sha256:" prefix to get the blob file name.
  std::string path = s.store.BlobsDir() + "/" + entry.digest.substr(7);
  auto before = std::filesystem::last_write_time(path);
  ASSERT_TRUE(writeEntryBlobs(s.store, entry, "abc"));
  // An unchanged modification time shows the second write left the intact blob alone.
  EXPECT_EQ(std::filesystem::last_write_time(path), before);
  // A blob directory that cannot be made is an error, not a crash.
  testing::ScratchStore broken;
  // A regular file sits where the blob directory must be created.
  broken.dir.write("data/doc-library/blobs", "a file in the way");
  EXPECT_FALSE(writeEntryBlobs(broken.store, entry, "abc"));
}

// Reading only the block gives what reading the whole text gives.
TEST(FrontmatterValues, SameAsTheFullReader) {
  const std::string texts[] = {
      "",
      "# No front matter\n",
      "---\ndoc_id: a\nversion: 1.0.0\n---\n# Body\n",
      "---\ndoc_id: a\n---",
      "---\ndoc_id: a\n---\n",
      "\xEF\xBB\xBF---\ntitle: bom\n---\nbody\n",
      "---\r\ndoc_id: crlf\r\n---\r\nbody\r\n",
      "---\ndoc_id: unterminated\n# Body\n",
      "---\nlist:\n  - a\n  - b\nnested:\n  k: v\n---\n---\nnot: this\n---\n",
      "\n---\ndoc_id: late\n---\n",
      "---\n---\nbody\n",
  };
  // The CRLF text exercises the full-parse fallback, and the other texts exercise the block-only
  // path and its edge cases.
  for (const std::string& text : texts)
    EXPECT_EQ(frontmatterValues(text), ParseYamlFrontmatter(text).values) << text;
}

}  // namespace
}  // namespace doclib
