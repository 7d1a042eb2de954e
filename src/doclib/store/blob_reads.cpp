/*
 * Public blob reads: both run the seeding check through ReadLibraryBlob, and the range read then
 * slices the verified bytes and reports an HTTP-style content range over the whole blob.
 */
#include "doclib/store/blob_reads.h"

#include <algorithm>

#include "doclib/store/blobs.h"
#include "doclib/store/seed.h"

namespace doclib {

std::expected<std::string, DocErrorEnvelope> ReadLibraryBlob(const Store& store, std::string_view digest) {
  EnsureSeeded(store);
  return readBlobVerified(store, digest);
}

std::expected<DocBlobRange, DocErrorEnvelope> ReadLibraryBlobRange(const Store& store, std::string_view digest,
                                                                   std::optional<int64_t> first,
                                                                   std::optional<int64_t> last) {
  auto bytes = ReadLibraryBlob(store, digest);
  if (!bytes) return std::unexpected(bytes.error());
  DocBlobRange out;
  out.total_size = static_cast<int64_t>(bytes->size());
  out.digest = normaliseDigest(digest);
  // Without first, the whole blob is returned and content_range stays empty, even when a last was
  // given.
  if (!first) {
    out.bytes = std::move(*bytes);
    return out;
  }
  const int64_t n = out.total_size;
  int64_t f = std::max<int64_t>(*first, 0);
  // A missing last, or one at or past the end, becomes n - 1: for n = 10, first -5 and last 3
  // become 0-3, giving "bytes 0-3/10".
  int64_t l = (!last || *last >= n - 1) ? n - 1 : *last;
  // An empty blob has n = 0 and l = -1, so every range is refused and the message reads "0--1"; on
  // a 10-byte blob, first 10 is refused as "10-9".
  if (f >= n || l < f) {
    return std::unexpected(DocErrorEnvelope::make(416, "range_not_satisfiable",
                                                  "Byte range " + std::to_string(f) + "-" + std::to_string(l) +
                                                      " is outside blob size " + std::to_string(n) + ".")
                               .withDetail("total_size", n));
  }
  out.bytes = bytes->substr(static_cast<size_t>(f), static_cast<size_t>(l - f + 1));
  out.content_range = "bytes " + std::to_string(f) + "-" + std::to_string(l) + "/" + std::to_string(n);
  return out;
}

}  // namespace doclib
