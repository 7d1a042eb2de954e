// Content-addressed blobs: every stored file, and every chunk of a large
// file, is an immutable file named by the SHA-256 of its bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "doclib/frontmatter/doc_error.h"
#include "doclib/store/store.h"

namespace doclib {

// Files larger than this are also stored as chunks of this size.
inline constexpr int64_t kDefaultChunkThreshold = 262144;

// One chunk of a chunked file. JSON record: index, digest, size, offset.
struct DocBlobChunkRef {
  int64_t index = 0;
  std::string digest;  // "sha256:" + 64 hex digits
  int64_t size = 0;
  int64_t offset = 0;

  json::Object toJson() const;
  bool operator==(const DocBlobChunkRef&) const = default;
};

// One file of a document. JSON record: rel_path, media_type, size, digest,
// chunks (omitted when empty).
struct DocFileEntry {
  std::string rel_path;
  std::string media_type;
  int64_t size = 0;
  std::string digest;  // of the whole file
  std::vector<DocBlobChunkRef> chunks;

  json::Object toJson() const;
  bool operator==(const DocFileEntry&) const = default;
};

struct WrittenBlob {
  std::string digest;  // "sha256:" + hex
  std::string hex;     // the blob's file name
  int64_t size = 0;
};

// The name of the blob file a digest ("sha256:" and 64 hex digits, in
// any case, spaces around ignored) names in the blobs folder, or nothing
// when the digest is malformed.
std::optional<std::string> blobFileName(std::string_view digest);

// Stores bytes as a blob unless an intact blob of that name already exists
// (it is then left untouched). Errors are plain messages.
std::expected<WrittenBlob, std::string> writeBlobImmutable(const Store& store, std::string_view bytes);

// Stores bytes, whose SHA-256 is hex, as the blob of that name. A file
// already there is kept when its size and digest match the bytes, and
// replaced otherwise: a damaged blob would fail every read of the documents
// that name it. Errors are plain messages.
std::expected<void, std::string> putBlob(const Store& store, std::string_view hex, std::string_view bytes);

// True when a regular file of exactly size bytes stands at path and its
// bytes (read in bounded pieces) hash to hex.
bool isIntactBlobFile(const std::string& path, std::string_view hex, int64_t size);

// Stores the whole file and, when 0 < chunkThreshold < size, every chunk.
// Blobs written before a failure stay.
std::expected<DocFileEntry, std::string> storeFileAsBlobs(const Store& store, std::string relPath,
                                                          std::string_view bytes, std::string mediaType,
                                                          int64_t chunkThreshold);

// The entry storeFileAsBlobs would return, writing nothing (dry runs).
DocFileEntry computeFileEntryMemory(std::string relPath, std::string_view bytes, std::string mediaType,
                                    int64_t chunkThreshold);

// Media type from the extension of the path's last element (case ignored);
// "application/octet-stream" when unknown or none.
std::string mediaTypeForPath(std::string_view path);

// A digest as written in answers: trimmed and lower-cased.
std::string normaliseDigest(std::string_view digest);

// The file readBlobVerified reads for the digest, or "" for a digest it
// refuses.
std::string blobFilePath(const Store& store, std::string_view digest);

// ReadLibraryBlob without the seeding check, for callers that ran it already.
std::expected<std::string, DocErrorEnvelope> readBlobVerified(const Store& store, std::string_view digest);

}  // namespace doclib
