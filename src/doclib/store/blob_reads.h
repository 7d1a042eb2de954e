// The library's public reads of blobs by digest: unlike the store's own
// reads (blobs.h), they bring the store up to date with the shipped
// documents first, like every other public read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "doclib/frontmatter/doc_error.h"
#include "doclib/store/store.h"

namespace doclib {

// The verified bytes of the blob with digest "sha256:<64-hex>" (case and
// surrounding white space ignored). Runs the seeding check first.
// Envelopes: invalid_digest (400), blob_not_found (404),
// blob_integrity_failed (500).
std::expected<std::string, DocErrorEnvelope> ReadLibraryBlob(const Store& store, std::string_view digest);

struct DocBlobRange {
  std::string bytes;          // the selected bytes
  int64_t total_size = 0;     // size of the whole blob
  std::string digest;         // the digest trimmed and lower-cased
  std::string content_range;  // "bytes F-L/N", or "" when no range was asked
};

// Bytes first..last (inclusive) of a blob; without first, the whole blob.
// A negative first counts as 0, a missing or too large last as the end.
// Envelopes: those of ReadLibraryBlob, and range_not_satisfiable (416).
std::expected<DocBlobRange, DocErrorEnvelope> ReadLibraryBlobRange(const Store& store, std::string_view digest,
                                                                   std::optional<int64_t> first,
                                                                   std::optional<int64_t> last);

}  // namespace doclib
