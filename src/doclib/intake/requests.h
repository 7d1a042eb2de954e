// The requests of the intake operations, and their decoding from JSON.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace doclib {

// A further file added to an imported package.
struct ImportExtraFile {
  std::string rel_path;  // "/"-separated path inside the package
  std::string content;   // stored as the UTF-8 bytes of the text
};

// The import request. Every member may be absent.
struct ImportDocumentOptions {
  std::string file_path;                  // a Markdown file (or a directory)
  std::string dir_path;                   // a directory package; wins over file_path
  std::optional<std::string> markdown;    // inline text, when neither path is given
  std::optional<json::Object> metadata;   // overrides front matter and kelp-doc.json
  std::vector<ImportExtraFile> files;
  bool overwrite = false;
  bool dry_run = false;
  int64_t chunk_threshold_bytes = 0;      // 0 or less: the default
};

// The save-download request.
struct SaveDownloadInput {
  std::string doc_id;
  std::string id;
  std::string version;
  std::string markdown;
  std::string sha256;
  std::string rel_path;
  std::optional<json::Object> doc;
  std::string server_url;
  bool dry_run = false;
  int64_t chunk_threshold_bytes = 0;
};

// Decoding: the value must be an object; unknown members are ignored, null
// members count as absent, a member of the wrong type is an error naming it.
std::expected<ImportDocumentOptions, std::string> importOptionsFromJson(const json::Value& value);
std::expected<SaveDownloadInput, std::string> saveDownloadInputFromJson(const json::Value& value);

}  // namespace doclib
