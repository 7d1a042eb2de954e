// Reading the files of a document package from disk without ever leaving
// the named source: symbolic links are refused, never followed.
#pragma once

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

// The package below dirPath (used untrimmed in messages).
// Envelopes: invalid_import_path, invalid_manifest_json, symlink_rejected,
// missing_markdown_file (all 400).
std::expected<DirectoryPackage, DocErrorEnvelope> readDirectoryPackage(const std::string& dirPath);

enum class PathKind { kMissing, kSymlink, kDirectory, kRegular, kOther };

// What stands at path, not following a final symbolic link.
PathKind examinePath(const std::string& path);

// Reads a regular file without following a final symbolic link; the error
// is the platform's text.
std::expected<std::string, std::string> readRegularFileNoFollow(const std::string& path);

// The test applied to every package file path: non-empty after trimming,
// relative, "/"-separated, no empty, "." or ".." segment, and no NUL, "\"
// or ":" anywhere.
bool isSafePackageRelPath(std::string_view path);

}  // namespace doclib
