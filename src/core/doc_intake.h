// The operations that change or check the document library: import,
// import-tree, verify, save-download, remove, validate and seed. A write of ours brings the
// search index along, so that the next search does not pay for it.
#pragma once

#include <optional>
#include <string>

#include "core/operation.h"
#include "doclib/intake/requests.h"
#include "doclib/intake/tree_import.h"

namespace core {

// A path (a Markdown file or a package directory), or a full import request;
// the switches can turn the request's own overwrite and dry_run on, never
// off. A full request is answered locally only.
struct ImportRequest {
  std::string path;
  std::optional<doclib::ImportDocumentOptions> options;
  bool overwrite = false;
  bool dryRun = false;
};

// An import that writes nothing.
struct VerifyRequest {
  std::string path;
  std::optional<doclib::ImportDocumentOptions> options;
  bool overwrite = false;
};

// Local only. Without input (no input stream at all) the answer is the
// "missing_stdin" envelope.
struct SaveDownloadRequest {
  std::optional<doclib::SaveDownloadInput> input;
  bool dryRun = false;
};

// A whole Markdown tree imported or synced under an id prefix. Answered
// locally only: the desktop backend does not know it.
using ImportTreeRequest = doclib::TreeImportRequest;

struct RemoveRequest {
  std::string docId;
};

struct ValidateRequest {};

struct SeedRequest {
  bool overwrite = false;
};

Answer runImport(const Library& library, const ImportRequest& request);
Answer runVerify(const Library& library, const VerifyRequest& request);
// A refused tree ("tree_refused") or a request it cannot start on
// ("invalid_tree_request") exits with 2.
Answer runImportTree(const Library& library, const ImportTreeRequest& request);
Answer runSaveDownload(const Library& library, const SaveDownloadRequest& request);
Answer runRemove(const Library& library, const RemoveRequest& request);
Answer runValidate(const Library& library, const ValidateRequest& request);
Answer runSeed(const Library& library, const SeedRequest& request);

// An import request, a tree import request or a download written as JSON (nothing when the input
// could not be read), or the answer refusing it.
std::expected<doclib::ImportDocumentOptions, Answer> importOptionsFromText(const std::optional<std::string>& text);
std::expected<ImportTreeRequest, Answer> importTreeRequestFromText(const std::optional<std::string>& text);
std::expected<doclib::SaveDownloadInput, Answer> saveDownloadInputFromText(const std::optional<std::string>& text);

}  // namespace core
