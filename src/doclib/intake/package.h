// Reading the files of a document package from disk without ever leaving
// the named source: symbolic links are refused, never followed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "doclib/frontmatter/doc_error.h"

namespace doclib {

// One file of the package being assembled.
struct fileInput {
  std::string relPath;  // "/"-separated, relative to the package root
  std::string data;
};

struct DirectoryPackage {
  std::string absPath;           // the directory, absolute and cleaned
  std::vector<fileInput> files;  // walk order: names in byte order, depth first
  size_t primary = 0;            // index of the primary Markdown file
  std::optional<json::Object> packageMetadata;  // kelp-doc.json, when present
};

// The most bytes the files of one document may hold together. Far above
// any document (the largest benchmarked is 64 MiB), and far enough below
// the memory of a machine that an import, which holds its files in memory,
// cannot exhaust it.
inline constexpr int64_t kMaxDocumentBytes = int64_t{256} << 20;

// 413 document_too_large: the file relPath brings the document to size
// bytes, more than limit.
DocErrorEnvelope documentTooLarge(const std::string& relPath, int64_t size, int64_t limit);

// The package below dirPath (used untrimmed in messages); its files may
// hold at most maxBytes together, and no more than that is ever read.
// Envelopes: invalid_import_path, invalid_manifest_json, symlink_rejected,
// missing_markdown_file (all 400), document_too_large (413).
std::expected<DirectoryPackage, DocErrorEnvelope> readDirectoryPackage(const std::string& dirPath,
                                                                       int64_t maxBytes = kMaxDocumentBytes);

enum class PathKind { kMissing, kSymlink, kDirectory, kRegular, kOther };

// What stands at path, not following a final symbolic link.
PathKind examinePath(const std::string& path);

// Why a file was not read.
struct FileReadError {
  std::string message;     // the platform's text, or why the file is refused
  bool symlink = false;    // a symbolic link stood at the path
  int64_t oversize = -1;   // when the file holds more than allowed: its size (at least)
};

// Reads a regular file of at most maxBytes without following a final
// symbolic link. The file's size is checked before anything is allocated,
// and a file that grows while it is read is cut off past the limit.
std::expected<std::string, FileReadError> readRegularFileNoFollow(const std::string& path,
                                                                  int64_t maxBytes = kMaxDocumentBytes);

// The test applied to every package file path: non-empty after trimming,
// relative, "/"-separated, no empty, "." or ".." segment, no NUL, "\"
// or ":" anywhere, and valid UTF-8 (the manifest is JSON, where other
// bytes would all become U+FFFD and different names one).
bool isSafePackageRelPath(std::string_view path);

}  // namespace doclib
