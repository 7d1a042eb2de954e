/*
 * Exercises the blob layer against a scratch store: chunking boundaries, the dry run agreeing with
 * a real store, keeping intact blobs and repairing damaged ones, refusing a symbolic link at the
 * blob path, media types, digest validation, integrity failures on read, and byte ranges.
 */
#include "doclib/store/blob_reads.h"
#include "doclib/store/blobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/files.h"
#include "doclib/store/store_test_util.h"

namespace doclib {
namespace {

using testing::ScratchStore;

// These helpers restate the naming rule: a digest is "sha256:" plus the hex SHA-256, and the blob
// file is that hex directly under BlobsDir.
std::string digestOf(std::string_view bytes) { return "sha256:" + files::sha256Hex(bytes); }

std::string blobPath(const Store& s, std::string_view bytes) {
  return s.BlobsDir() + "/" + files::sha256Hex(bytes);
}

TEST(Blobs, ChunksOnlyFilesLargerThanTheThreshold) {
  ScratchStore t;
  // A file of exactly the threshold is the largest that stays unchunked; the one extra byte below
  // makes two chunks, the second holding only "b" at offset 262144.
  std::string exact(kDefaultChunkThreshold, 'a');
  auto whole = storeFileAsBlobs(t.store, "a.md", exact, "text/markdown", kDefaultChunkThreshold);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_TRUE(whole->chunks.empty());
  EXPECT_EQ(whole->size, kDefaultChunkThreshold);

  std::string longer = exact + "b";
  auto chunked = storeFileAsBlobs(t.store, "b.md", longer, "text/markdown", kDefaultChunkThreshold);
  ASSERT_TRUE(chunked.has_value()) << chunked.error();
  ASSERT_EQ(chunked->chunks.size(), 2u);
  EXPECT_EQ(chunked->chunks[0], (DocBlobChunkRef{0, digestOf(exact), kDefaultChunkThreshold, 0}));
  EXPECT_EQ(chunked->chunks[1], (DocBlobChunkRef{1, digestOf("b"), 1, kDefaultChunkThreshold}));
  EXPECT_EQ(chunked->digest, digestOf(longer));
  // The whole file and each chunk are blobs of their own, holding exactly their bytes.
  EXPECT_EQ(files::readFile(blobPath(t.store, longer)), longer);
  EXPECT_EQ(files::readFile(blobPath(t.store, "b")), "b");
  // The dry run agrees with what was stored.
  EXPECT_EQ(computeFileEntryMemory("b.md", longer, "text/markdown", kDefaultChunkThreshold), *chunked);
}

TEST(Blobs, ThresholdOfZeroOrLessAndEmptyFilesAreNotChunked) {
  ScratchStore t;
  for (int64_t threshold : {0, -1}) {
    auto e = storeFileAsBlobs(t.store, "x", "abcdef", "text/plain", threshold);
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->chunks.empty());
    EXPECT_TRUE(computeFileEntryMemory("x", "abcdef", "text/plain", threshold).chunks.empty());
  }
  // At threshold 1 the empty file still fits in one chunk (0 ≤ 1), so it gets no chunks, yet its
  // empty blob is written.
  auto empty = storeFileAsBlobs(t.store, "e", "", "text/plain", 1);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->chunks.empty());
  EXPECT_EQ(empty->digest, digestOf(""));
  EXPECT_TRUE(files::isFile(blobPath(t.store, "")));
}

TEST(Blobs, SmallThresholdCutsContiguousChunks) {
  // 7 bytes at threshold 3 give chunks at offsets 0, 3 and 6, the last one byte long.
  DocFileEntry e = computeFileEntryMemory("x", "abcdefg", "text/plain", 3);
  ASSERT_EQ(e.chunks.size(), 3u);
  EXPECT_EQ(e.chunks[2], (DocBlobChunkRef{2, digestOf("g"), 1, 6}));
  EXPECT_EQ(e.chunks[1].offset, 3);
}

TEST(Blobs, AnIntactBlobIsKeptAndADamagedOneReplaced) {
  ScratchStore t;
  auto first = writeBlobImmutable(t.store, "same");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->digest, digestOf("same"));
  EXPECT_EQ(first->hex, files::sha256Hex("same"));
  EXPECT_EQ(first->size, 4);
  const std::string path = blobPath(t.store, "same");
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_TRUE(writeBlobImmutable(t.store, "same").has_value());
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // An unchanged inode shows that the second write did not replace the file.
  EXPECT_EQ(after.st_ino, before.st_ino) << "an intact blob is not written again";

  // Damage of another size, and of the same size, is repaired by the next
  // write of the same bytes.
  for (const char* damage : {"x\n", "SAME"}) {
    // The first damage differs in size and is caught by the stat check; "SAME" has the right size,
    // so only the hash check catches it.
    ASSERT_TRUE(files::atomicWriteFile(path, damage));
    auto again = writeBlobImmutable(t.store, "same");
    ASSERT_TRUE(again.has_value()) << damage;
    EXPECT_EQ(again->digest, first->digest);
    EXPECT_EQ(files::readFile(path), "same") << damage;
  }
  // Only the blob itself lies in the blob directory: no temporary files.
  size_t entries = 0;
  // Exactly one entry means the repairs left no temporary files beside the blob.
  for (const auto& e : std::filesystem::directory_iterator(t.store.BlobsDir())) entries += e.exists();
  EXPECT_EQ(entries, 1u);
}

TEST(Blobs, RefusesASymbolicLinkAtTheBlobPath) {
  ScratchStore t;
  std::filesystem::create_directories(t.store.BlobsDir());
  // The link points at a path that does not exist, and the write must fail without creating
  // anything there.
  std::filesystem::create_symlink(t.dir.sub("elsewhere"), blobPath(t.store, "x"));
  auto r = writeBlobImmutable(t.store, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "unsafe blob destination for " + digestOf("x"));
  EXPECT_FALSE(std::filesystem::exists(t.dir.sub("elsewhere")));
}

TEST(Blobs, MediaTypeFromTheLastPathElement) {
  const std::pair<const char*, const char*> cases[] = {
      {"README.MD", "text/markdown"},          {"a/b.markdown", "text/markdown"},
      {"x.tsx", "text/javascript"},            {"x.mjs", "text/javascript"},
      {"pkg/kelp-doc.json", "application/json"}, {"c.YML", "text/plain"},
      {"run.sh", "text/plain"},                {"icon.svg", "image/svg+xml"},
      {"shot.png", "image/png"},               {"Makefile", "application/octet-stream"},
      {"dir.md/Makefile", "application/octet-stream"}, {"x.tar.gz", "application/octet-stream"},
  };
  // Covers case folding, the last-element rule, and multi-dot names that fall back to
  // octet-stream.
  for (const auto& [path, type] : cases) EXPECT_EQ(mediaTypeForPath(path), type) << path;
}

TEST(Blobs, ReadingChecksTheDigestAndTheBytes) {
  ScratchStore t;
  ASSERT_TRUE(writeBlobImmutable(t.store, "hello").has_value());
  std::string digest = digestOf("hello");
  // An upper-case prefix with blanks around it is accepted, because the read normalises before
  // validating.
  std::string upper = "  SHA256:" + files::sha256Hex("hello") + " ";
  for (std::string_view asked : {std::string_view(digest), std::string_view(upper)}) {
    auto bytes = ReadLibraryBlob(t.store, asked);
    ASSERT_TRUE(bytes.has_value()) << asked;
    EXPECT_EQ(*bytes, "hello");
  }

  std::string shortDigest = "sha256:" + files::sha256Hex("hello").substr(1);
  std::string nonHex = "sha256:g" + files::sha256Hex("hello").substr(1);
  // Malformed forms: 63 hex digits, a non-hex 'g', 65 digits, a blank in place of the colon,
  // another prefix, and no prefix at all; each is a 400 that quotes the input unchanged.
  for (const std::string& bad : {shortDigest, nonHex, digest + "0", "sha256 " + files::sha256Hex("hello"),
                                 "md5:" + files::sha256Hex("hello"), std::string("Nope")}) {
    auto r = ReadLibraryBlob(t.store, bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().status, 400);
    EXPECT_EQ(r.error().error_code, "invalid_digest");
    EXPECT_EQ(r.error().error, "Invalid blob digest '" + bad + "'. Expected sha256:<64-hex>.");
    ASSERT_TRUE(r.error().action_hint.has_value());
    EXPECT_EQ(r.error().action_hint->type, "lookup_index_map");
  }

  // The asked digest has blanks around it, but the not-found message carries the normalised form.
  auto missing = ReadLibraryBlob(t.store, " " + digestOf("absent") + "\n");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().error_code, "blob_not_found");
  EXPECT_EQ(missing.error().error,
            "Blob '" + digestOf("absent") + "' was not found in the local document library.");

  // Writing other bytes under the same name damages the blob; the read must hash it again and
  // refuse with 500 and no hint.
  ASSERT_TRUE(files::atomicWriteFile(blobPath(t.store, "hello"), "HELLO"));
  auto damaged = ReadLibraryBlob(t.store, digest);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().status, 500);
  EXPECT_EQ(damaged.error().error_code, "blob_integrity_failed");
  EXPECT_EQ(damaged.error().error, "Blob integrity check failed for " + digest + ": got " + digestOf("HELLO") + ".");
  EXPECT_EQ(json::writeCompact(json::Value(damaged.error().details)),
            R"({"actual_digest":")" + digestOf("HELLO") + R"(","expected_digest":")" + digest + R"("})");
  EXPECT_FALSE(damaged.error().action_hint.has_value());
}

TEST(Blobs, ByteRanges) {
  ScratchStore t;
  const std::string ten = "0123456789";
  ASSERT_TRUE(writeBlobImmutable(t.store, ten).has_value());
  ASSERT_TRUE(writeBlobImmutable(t.store, "").has_value());
  using Opt = std::optional<int64_t>;
  struct Case {
    Opt first, last;
    std::string bytes;     // expected bytes, or
    std::string range;     // expected content range; "416 F-L" for a refusal
  };
  // The cases trace the clamping: -5 becomes 0 and last 99 becomes 9, while first 10, and first 5
  // after last 2, are refused; with no first the whole blob comes back with no content range.
  const Case cases[] = {
      {std::nullopt, std::nullopt, ten, ""},
      {2, std::nullopt, "23456789", "bytes 2-9/10"},
      {-5, 3, "0123", "bytes 0-3/10"},
      {4, 99, "456789", "bytes 4-9/10"},
      {9, 9, "9", "bytes 9-9/10"},
      {10, std::nullopt, "", "416 10-9"},
      {5, 2, "", "416 5-2"},
  };
  for (const Case& c : cases) {
    auto r = ReadLibraryBlobRange(t.store, digestOf(ten), c.first, c.last);
    if (c.range.starts_with("416")) {
      ASSERT_FALSE(r.has_value()) << c.range;
      EXPECT_EQ(r.error().status, 416);
      EXPECT_EQ(r.error().error_code, "range_not_satisfiable");
      // The refusal message holds the bounds after clamping, so "10-9" shows last set to 9 before
      // the check.
      EXPECT_EQ(r.error().error, "Byte range " + c.range.substr(4) + " is outside blob size 10.");
      EXPECT_EQ(json::writeCompact(json::Value(r.error().details)), R"({"total_size":10})");
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.range;
    EXPECT_EQ(r->bytes, c.bytes);
    EXPECT_EQ(r->content_range, c.range);
    EXPECT_EQ(r->total_size, 10);
    EXPECT_EQ(r->digest, digestOf(ten));
  }
  // An empty blob refuses even first 0: last becomes -1, shown as "0--1".
  auto empty = ReadLibraryBlobRange(t.store, digestOf(""), 0, std::nullopt);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().error, "Byte range 0--1 is outside blob size 0.");
}

}  // namespace
}  // namespace doclib
