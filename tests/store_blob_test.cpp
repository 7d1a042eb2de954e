// The blob command through the real binary: whole blobs, byte ranges, and
// the envelopes of bad digests, missing and damaged blobs and bad ranges.
#include <gtest/gtest.h>

#include "store_test_support.h"

namespace {

using harness::Sandbox;
using namespace storetest;

// The stored document is 44 bytes, and its last line of ten digits gives the ranges below visible
// offsets.
const char kDoc[] = "---\ndoc_id: blob.doc\n---\n# Blob\n\n0123456789\n";

// Seeds the library from a shipped file under docs/library. blobFile points at the blob's place in
// the store, which is named by the bare hex sha256 of the bytes.
struct BlobSandbox : Sandbox {
  BlobSandbox() { writeRepoFile("docs/library/blob.md", kDoc); }
  std::string blobFile() const { return dataDir() + "/doc-library/blobs/sha256/" + files::sha256Hex(kDoc); }
};

// With no range the answer carries every byte and total_size but no content_range.
TEST(StoreBlob, WholeBlobAndRanges) {
  BlobSandbox sb;
  const std::string digest = digestOf(kDoc);
  const std::string size = std::to_string(std::string_view(kDoc).size());

  // The first read seeds the library, so the blob is there.
  auto whole = sb.run({"doc", "blob", digest});
  EXPECT_EQ(whole.code, 0) << whole.out;
  // The expected text fixes the exact envelope: keys in alphabetical order, two-space indent and a
  // trailing newline.
  EXPECT_EQ(whole.out, "{\n  \"base64\": \"" + files::base64Encode(kDoc) + "\",\n  \"digest\": \"" + digest +
                           "\",\n  \"ok\": true,\n  \"total_size\": " + size + "\n}\n");

  const std::string text = kDoc;
  struct Case {
    std::string range;
    std::string bytes;
    std::string contentRange;
  };
  // Over the 44 bytes, "10-" runs to the last byte (10-43/44), and "5-100000" is clamped the same
  // way (5-43/44). The "bytes=" prefix is matched in any case and blanks around it are trimmed. An
  // empty range means the whole blob.
  const Case cases[] = {
      {"bytes=0-3", text.substr(0, 4), "bytes 0-3/" + size},
      {" BYTES=3-3 ", text.substr(3, 1), "bytes 3-3/" + size},
      {"10-", text.substr(10), "bytes 10-" + std::to_string(text.size() - 1) + "/" + size},
      {"5-100000", text.substr(5), "bytes 5-" + std::to_string(text.size() - 1) + "/" + size},
      {"", text, ""},
  };
  for (const Case& c : cases) {
    // Upper case and surrounding blanks in the digest are accepted.
    std::string asked = " SHA256:" + files::sha256Hex(kDoc) + " ";
    auto r = sb.run({"doc", "blob", asked, "--range", c.range});
    EXPECT_EQ(r.code, 0) << c.range << r.out;
    json::Value v = r.json();
    EXPECT_EQ(v.getString("base64"), files::base64Encode(c.bytes)) << c.range;
    EXPECT_EQ(v.getString("digest"), digest) << c.range;
    EXPECT_EQ(v.getString("content_range"), c.contentRange) << c.range;
    // When no range applies, the content_range key must be absent altogether, not merely empty.
    EXPECT_EQ(v.get("content_range") != nullptr, !c.contentRange.empty()) << c.range;
  }
}

// Each malformed range, including a suffix form like "bytes=-3" and signed numbers, gives exit
// code 1 and a 400 invalid_range envelope that echoes the input unchanged.
TEST(StoreBlob, RangeErrors) {
  BlobSandbox sb;
  const std::string digest = digestOf(kDoc);
  const int64_t n = static_cast<int64_t>(std::string_view(kDoc).size());
  for (std::string bad : {"-5", "5", "a-b", "5--1", "bytes=", "bytes=-3", "1-2-3", "0-+-1", "+-0-3", "0-++1"}) {
    auto r = sb.run({"doc", "blob", digest, "--range", bad});
    EXPECT_EQ(r.code, 1) << bad;
    EXPECT_EQ(r.out, "{\n  \"error\": \"Invalid --range '" + bad +
                         "'. Expected <start>-[<end>].\",\n  \"error_code\": \"invalid_range\",\n"
                         "  \"ok\": false,\n  \"retryable\": false,\n  \"status\": 400\n}\n");
  }
  // Well-formed ranges that can't be met give 416. "10-5" has its start past its end. "44-" takes
  // its end as the last byte and is reported as "44-43", since its start lies at the blob size.
  for (const auto& [range, shown] : std::vector<std::pair<std::string, std::string>>{
           {"10-5", "10-5"}, {std::to_string(n) + "-", std::to_string(n) + "-" + std::to_string(n - 1)}}) {
    auto r = sb.run({"doc", "blob", digest, "--range", range});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "{\n  \"details\": {\n    \"total_size\": " + std::to_string(n) +
                         "\n  },\n  \"error\": \"Byte range " + shown + " is outside blob size " + std::to_string(n) +
                         ".\",\n  \"error_code\": \"range_not_satisfiable\",\n  \"ok\": false,\n"
                         "  \"retryable\": false,\n  \"status\": 416\n}\n");
  }
}

// Errors about the digest itself carry an action_hint to the index map. The integrity failure
// carries none.
TEST(StoreBlob, DigestAndIntegrityErrors) {
  BlobSandbox sb;
  const std::string hint =
      "  \"action_hint\": {\n    \"href\": \"/api/doc-library/index-map\",\n    \"method\": \"GET\",\n"
      "    \"type\": \"lookup_index_map\"\n  },\n";
  // Dropping the first hex digit leaves 63 digits, which fails the sha256:<64-hex> form.
  const std::string shortDigest = "SHA256:" + files::sha256Hex(kDoc).substr(1);
  auto invalid = sb.run({"doc", "blob", shortDigest});
  EXPECT_EQ(invalid.code, 1);
  EXPECT_EQ(invalid.out, "{\n" + hint + "  \"error\": \"Invalid blob digest '" + shortDigest +
                             "'. Expected sha256:<64-hex>.\",\n  \"error_code\": \"invalid_digest\",\n"
                             "  \"ok\": false,\n  \"retryable\": false,\n  \"status\": 400\n}\n");

  // A well-formed digest of bytes that were never stored gives 404.
  const std::string absent = digestOf("not stored");
  auto missing = sb.run({"doc", "blob", absent});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "{\n" + hint + "  \"error\": \"Blob '" + absent +
                             "' was not found in the local document library.\",\n"
                             "  \"error_code\": \"blob_not_found\",\n  \"ok\": false,\n  \"retryable\": false,\n"
                             "  \"status\": 404\n}\n");

  // The library is seeded first so that the blob file exists before it is overwritten.
  ASSERT_EQ(sb.run({"doc", "seed"}).code, 0);
  harness::writeFile(sb.blobFile(), "damaged");
  const std::string digest = digestOf(kDoc);
  // Even a two-byte range read checks the digest of the whole blob and reports both the actual and
  // the expected digest with status 500.
  auto damaged = sb.run({"doc", "blob", digest, "--range", "0-1"});
  EXPECT_EQ(damaged.code, 1);
  EXPECT_EQ(damaged.out, "{\n  \"details\": {\n    \"actual_digest\": \"" + digestOf("damaged") +
                             "\",\n    \"expected_digest\": \"" + digest + "\"\n  },\n"
                             "  \"error\": \"Blob integrity check failed for " + digest + ": got " +
                             digestOf("damaged") + ".\",\n  \"error_code\": \"blob_integrity_failed\",\n"
                             "  \"ok\": false,\n  \"retryable\": false,\n  \"status\": 500\n}\n");
  // The failure appears only in the stdout envelope, with nothing written to stderr.
  EXPECT_EQ(damaged.err, "");
}

}  // namespace
