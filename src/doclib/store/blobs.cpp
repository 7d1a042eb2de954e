/*
 * Stores and reads content-addressed blobs in the store's blobs folder, each file named by the
 * lower-case hex SHA-256 of its bytes. Every write goes through putBlob, which keeps an existing
 * file only when its size and hash match and otherwise writes atomically. storeFileAsBlobs writes
 * the whole file and then each fixed-size chunk through forEachChunk, and computeFileEntryMemory
 * walks the same chunks without writing, so a dry run yields the same entry. Reads normalise and
 * validate the digest by hand, then hash the bytes read again before returning them.
 */
#include "doclib/store/blobs.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/utf8.h"

namespace doclib {

std::string normaliseDigest(std::string_view digest) { return utf8::toLower(utf8::trim(digest)); }

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDigestPrefix = "sha256:";

std::string digestOf(std::string_view hex) { return std::string(kDigestPrefix) + std::string(hex); }

// The normalised form callers may pass: trimmed and lower-cased.

// The 64 hex digits of a well-formed digest ("^sha256:([a-f0-9]{64})$"), or
// nothing. Checked by hand: compiling that pattern costs a one-document read
// more than hashing the document.
std::optional<std::string> digestHex(std::string_view normalised) {
  constexpr size_t kHexDigits = 64;
  // A well-formed digest is exactly 71 bytes, the 7-byte prefix plus 64 hex digits; upper-case hex
  // is rejected here, so callers lower-case first.
  if (!normalised.starts_with(kDigestPrefix) || normalised.size() != kDigestPrefix.size() + kHexDigits)
    return std::nullopt;
  std::string_view hex = normalised.substr(kDigestPrefix.size());
  bool lowerHex = std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!lowerHex) return std::nullopt;
  return std::string(hex);
}

// Walks the file in steps of threshold; calls emit(index, offset, bytes).
template <typename Emit>
bool forEachChunk(std::string_view bytes, int64_t threshold, Emit emit) {
  // No chunks when chunking is off or the bytes fit in one chunk: at threshold 262144, a file of
  // exactly 262144 bytes gets none and one byte more gets two; an empty file gets none.
  if (threshold <= 0 || static_cast<int64_t>(bytes.size()) <= threshold) return true;
  int64_t index = 0;
  // The last chunk is whatever remains, because substr clamps: 7 bytes at threshold 3 give offsets
  // 0, 3 and 6 with sizes 3, 3 and 1. A false from emit stops the walk and is passed up.
  for (size_t offset = 0; offset < bytes.size(); offset += static_cast<size_t>(threshold), ++index) {
    if (!emit(index, static_cast<int64_t>(offset), bytes.substr(offset, static_cast<size_t>(threshold))))
      return false;
  }
  return true;
}

DocErrorEnvelope blobNotFound(const std::string& digest) {
  return DocErrorEnvelope::make(404, "blob_not_found",
                                "Blob '" + digest + "' was not found in the local document library.")
      .withHint(DocActionHint::lookupIndexMap());
}

}  // namespace

json::Object DocBlobChunkRef::toJson() const {
  return json::makeRecord({{"index", index}, {"digest", digest}, {"size", size}, {"offset", offset}});
}

json::Object DocFileEntry::toJson() const {
  json::Object o = json::makeRecord(
      {{"rel_path", rel_path}, {"media_type", media_type}, {"size", size}, {"digest", digest}});
  if (!chunks.empty()) {
    json::Array list;
    list.reserve(chunks.size());
    for (const DocBlobChunkRef& c : chunks) list.emplace_back(c.toJson());
    o.add("chunks", std::move(list));
  }
  return o;
}

bool isIntactBlobFile(const std::string& path, std::string_view hex, int64_t size) {
  struct stat st;
  // The size check comes before hashing, so a file of the wrong size counts as damaged without
  // being read; a file that cannot be hashed also counts as damaged and is rewritten.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size) return false;
  std::optional<std::string> actual = files::sha256FileHex(path);
  return actual && *actual == hex;
}

std::expected<void, std::string> putBlob(const Store& store, std::string_view hex, std::string_view bytes) {
  std::string dir = store.BlobsDir();
  // An empty path means resolveContainedPath refused the destination; the tests show that a
  // symbolic link already at the blob path is refused this way, before any folder is made.
  std::string path = files::resolveContainedPath(dir, std::string(hex));
  if (path.empty()) return std::unexpected("unsafe blob destination for " + digestOf(hex));
  if (auto made = files::makeDirs(dir); !made) return std::unexpected(made.error());
  // An intact file is left as it is, same inode, so storing the same bytes again writes nothing.
  if (isIntactBlobFile(path, hex, static_cast<int64_t>(bytes.size()))) return {};
  return files::atomicWriteFile(path, bytes);
}

std::expected<WrittenBlob, std::string> writeBlobImmutable(const Store& store, std::string_view bytes) {
  WrittenBlob blob{"", files::sha256Hex(bytes), static_cast<int64_t>(bytes.size())};
  blob.digest = digestOf(blob.hex);
  if (auto put = putBlob(store, blob.hex, bytes); !put) return std::unexpected(put.error());
  return blob;
}

std::expected<DocFileEntry, std::string> storeFileAsBlobs(const Store& store, std::string relPath,
                                                          std::string_view bytes, std::string mediaType,
                                                          int64_t chunkThreshold) {
  // The whole file is written before any chunk, so a chunk failure returns the first chunk error
  // and leaves the whole-file blob and earlier chunks in place.
  auto whole = writeBlobImmutable(store, bytes);
  if (!whole) return std::unexpected(whole.error());
  DocFileEntry entry{std::move(relPath), std::move(mediaType), whole->size, whole->digest, {}};
  std::string error;
  bool ok = forEachChunk(bytes, chunkThreshold, [&](int64_t index, int64_t offset, std::string_view chunk) {
    auto written = writeBlobImmutable(store, chunk);
    if (!written) {
      error = written.error();
      return false;
    }
    entry.chunks.push_back({index, written->digest, written->size, offset});
    return true;
  });
  if (!ok) return std::unexpected(error);
  return entry;
}

DocFileEntry computeFileEntryMemory(std::string relPath, std::string_view bytes, std::string mediaType,
                                    int64_t chunkThreshold) {
  // Same hashing and the same chunk walk as storeFileAsBlobs, so both give equal entries for the
  // same input, which the tests check.
  DocFileEntry entry{std::move(relPath), std::move(mediaType), static_cast<int64_t>(bytes.size()),
                     digestOf(files::sha256Hex(bytes)), {}};
  forEachChunk(bytes, chunkThreshold, [&](int64_t index, int64_t offset, std::string_view chunk) {
    entry.chunks.push_back({index, digestOf(files::sha256Hex(chunk)), static_cast<int64_t>(chunk.size()), offset});
    return true;
  });
  return entry;
}

std::string mediaTypeForPath(std::string_view path) {
  size_t slash = path.find_last_of('/');
  // Only the last path element is examined, so a dot in a folder name, as in "dir.md/Makefile",
  // gives no extension.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // The extension runs from the last dot and includes it, so "x.tar.gz" looks up ".gz", which is
  // not listed; case is folded, so "README.MD" is markdown.
  std::string ext = utf8::toLower(name.substr(dot));
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".md", "text/markdown"},    {".markdown", "text/markdown"},  {".js", "text/javascript"},
      {".cjs", "text/javascript"}, {".mjs", "text/javascript"},     {".ts", "text/javascript"},
      {".tsx", "text/javascript"}, {".json", "application/json"},   {".yaml", "text/plain"},
      {".yml", "text/plain"},      {".txt", "text/plain"},          {".py", "text/plain"},
      {".sh", "text/plain"},       {".svg", "image/svg+xml"},       {".png", "image/png"},
  };
  for (const auto& [e, type] : kTypes)
    if (ext == e) return std::string(type);
  return "application/octet-stream";
}

std::optional<std::string> blobFileName(std::string_view digest) {
  // Manifests hold digests in their normal form already.
  if (std::optional<std::string> hex = digestHex(digest)) return hex;
  return digestHex(normaliseDigest(digest));
}

std::string blobFilePath(const Store& store, std::string_view digest) {
  std::optional<std::string> hex = digestHex(normaliseDigest(digest));
  return hex ? files::resolveContainedPath(store.BlobsDir(), *hex) : std::string();
}

std::expected<std::string, DocErrorEnvelope> readBlobVerified(const Store& store, std::string_view digest) {
  std::string normalised = normaliseDigest(digest);
  std::optional<std::string> hex = digestHex(normalised);
  if (!hex) {
    // The 400 message quotes the digest exactly as passed, while the not-found and integrity
    // messages below use the normalised form.
    return std::unexpected(
        DocErrorEnvelope::make(400, "invalid_digest",
                               "Invalid blob digest '" + std::string(digest) + "'. Expected sha256:<64-hex>.")
            .withHint(DocActionHint::lookupIndexMap()));
  }
  std::string path = files::resolveContainedPath(store.BlobsDir(), *hex);
  // A refused path, a missing file and, next, a failed read all answer 404 blob_not_found.
  if (path.empty() || !files::isFile(path)) return std::unexpected(blobNotFound(normalised));
  std::optional<std::string> bytes = files::readFile(path);
  if (!bytes) return std::unexpected(blobNotFound(normalised));
  // Hashing every read catches a blob file damaged after it was written; the error carries both
  // the expected and the actual digest as details, and no hint.
  std::string actual = files::sha256Hex(*bytes);
  if (actual != *hex) {
    return std::unexpected(
        DocErrorEnvelope::make(500, "blob_integrity_failed",
                               "Blob integrity check failed for " + normalised + ": got sha256:" + actual + ".")
            .withDetail("expected_digest", normalised)
            .withDetail("actual_digest", digestOf(actual)));
  }
  return std::move(*bytes);
}

}  // namespace doclib
