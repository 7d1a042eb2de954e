// Import of a whole Markdown tree: every page one document under a prefix,
// through the same validation, safety scan, blobs and manifests as a single
// import; re-running on the same tree and prefix brings the library in sync
// with it (unchanged pages are not written at all).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/json.h"
#include "doclib/frontmatter/doc_error.h"
#include "doclib/store/store.h"

namespace doclib {

struct TreeImportRequest {
  std::string dir;                    // the tree's root (relative to the working directory)
  std::string prefix;                 // ids are "<prefix>.<slug of the relative path>"
  std::string version;                // "": the front matter's, the tree's own, else 1.0.0
  std::vector<std::string> personas;  // empty: both
  std::vector<std::string> tags;      // added to every page's own tags
  std::string group;                  // "": the prefix
  bool dry_run = false;               // answer the plan, write nothing
  bool skip_refused = false;          // import what passes; the answer fails while anything was skipped
  std::string cursor;                 // "i_<n>": the page of `changes` starting at item n
  int64_t max_bytes = 0;              // byte budget of `changes`; 0: the default
};

// The error code of the answer that refuses a tree (nothing was written).
inline constexpr const char* kTreeRefused = "tree_refused";
// The error code of a request the tree import cannot start on.
inline constexpr const char* kInvalidTreeRequest = "invalid_tree_request";

// Imports or syncs the tree. The answer holds `counts` (added, updated,
// unchanged, removed, refused) and `changes`; with skip_refused and
// anything skipped its `ok` is false ("tree_partially_imported"). Refusals
// without skip_refused answer the envelope kTreeRefused.
std::expected<json::Object, DocErrorEnvelope> ImportMarkdownTree(const Store& store, const TreeImportRequest& request);

// For a process that ends once its import is answered (the command line):
// what the import held for its pages is then left to the end of the
// process, which gives it all back at once, rather than freed record by
// record (a large tree's run holds tens of thousands). It stays reachable,
// so nothing counts as lost. Off by default.
void setTreeImportMemoryLeftToExit(bool on);

// The request from JSON (keys as the struct's members); unknown members are
// ignored, a member of the wrong type is an error naming it.
std::expected<TreeImportRequest, std::string> treeImportRequestFromJson(const json::Value& value);

}  // namespace doclib
