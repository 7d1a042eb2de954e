// Document intake: the operations that write documents into the library
// (import, save-download) or take them out (remove), and library-wide
// validation. Every answer is a JSON object with "ok" true, or an envelope.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "doclib/frontmatter/doc_error.h"
#include "doclib/intake/package.h"
#include "doclib/intake/requests.h"
#include "doclib/store/store.h"

namespace doclib {

using IntakeResult = std::expected<json::Object, DocErrorEnvelope>;

// Imports the file or directory at path (relative to the working directory).
IntakeResult ImportLocalDocumentPath(const Store& store, const std::string& path, bool overwrite, bool dryRun);

// Imports a directory package, a single file or inline Markdown, as the
// request says. A dry run validates and previews without writing.
IntakeResult ImportLocalDocumentOptions(const Store& store, const ImportDocumentOptions& request);

// Stores a document the desktop application downloaded, unless a newer
// version is stored already.
IntakeResult SaveDownloadedDocument(const Store& store, const SaveDownloadInput& request);

// Deletes one document's manifest (its blobs stay).
IntakeResult RemoveLibraryDocument(const Store& store, std::string_view docId);

// Stage-one validation of every stored document; never fails.
json::Object ValidateAllLibraryDocuments(const Store& store);

// The same per document, for a caller that shows a part of it: the reports
// are shared with the validation memo rather than copied.
struct DocumentValidation {
  std::string doc_id;
  std::string source_file;
  std::shared_ptr<const json::Object> report;  // "ok", "errors", "warnings", ...
};
struct LibraryValidation {
  std::vector<DocumentValidation> results;  // in doc_id order
};
LibraryValidation ValidateLibraryDocuments(const Store& store);

// For a process that validates the library again and again (off by
// default): each document's report is remembered with its manifest and the
// identities of the blob files it was read from, and given again while
// both are the same, so that only documents whose files changed are read
// and hashed again. Turning it off forgets what was remembered.
void setValidationMemo(bool on);

}  // namespace doclib
