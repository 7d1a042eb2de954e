// The read side of the store: manifests by id, documents' texts from their
// blobs, and the local index file that summarises all manifests.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/dir_watch.h"
#include "doclib/frontmatter/doc_error.h"
#include "doclib/store/catalogue_index.h"
#include "doclib/store/document_items.h"
#include "doclib/store/local_index.h"
#include "doclib/store/manifest.h"
#include "doclib/store/manifest_reader.h"
#include "doclib/store/seed_memo.h"
#include "doclib/store/store.h"

namespace doclib {

struct LoadedLibraryDocument {
  LocalDocManifest Manifest;
  std::string PrimaryBody;  // the primary file without its front matter
  std::string PrimaryRaw;   // the primary file's complete text
};

struct PrimaryText {
  std::string raw;   // complete text
  std::string body;  // front matter removed
};

// The primary file's text, verified against its digest (and reassembled from
// its chunks when it has any). Does not run the seeding check.
std::expected<PrimaryText, DocErrorEnvelope> loadPrimaryTextForManifest(const Store& store,
                                                                        const LocalDocManifest& manifest);

// Every valid manifest under its own doc_id (a later file name wins a tie).
// Runs the seeding check first.
std::map<std::string, LocalDocManifest> LoadAllLibraryManifests(const Store& store);

// The library as one call sees it, for data derived from every manifest and
// kept beside the catalogue (remembered view answers, the search index): the
// seeding check run or skipped once, and the manifests directory scanned
// once, when first needed.
class LibrarySnapshot {
 public:
  explicit LibrarySnapshot(const Store& store);

  // A digest naming this state of the library for `purpose`, or "" when some
  // input is not known by its identity or not settled. Data derived from the
  // library in a state with a key may be trusted whenever a later call finds
  // the same key; "" also once manifests() had to run the full seeding check.
  // Examines every manifest file.
  std::string key(std::string_view purpose) const;

  // The same by the seeding check's inputs alone, without examining any
  // manifest file: among them is the manifests directory, whose identity
  // changes with every manifest added, removed or renamed into place (every
  // write of ours, and an editor's save through a new file). An edit in place
  // of a manifest file changes no directory: data kept under this key must
  // check the manifests it serves (manifests()' identities) itself.
  std::string folderKey(std::string_view purpose) const;

  // The manifest files the table's manifests were read from, by doc_id:
  // their names and identities as scanned, for the files that had settled
  // by then or that our own writes vouch for (own_writes.h); the others are
  // left out.
  using ManifestFiles = std::map<std::string, ScanEntry>;

  // LoadAllLibraryManifests' table for this state; with `origins`, also where
  // each manifest was read from.
  std::map<std::string, LocalDocManifest> manifests(ManifestFiles* origins = nullptr);

  using SharedTable = std::shared_ptr<const std::map<std::string, LocalDocManifest>>;

  // The same table, never to be changed by its holders. A process keeping
  // manifests in memory (setManifestMemo) hands every call that finds the
  // same manifest files the same table, and after a few files changed, the
  // last table patched with those files alone; otherwise it is built for
  // this call.
  SharedTable table();

  // The items kept beside the table the last table() call handed out
  // (document_items.h), or nothing when that table is not kept.
  std::shared_ptr<DocumentItems> items() const { return items_; }

 private:
  const ManifestScan* scan() const;
  const std::string& identity() const;

  const Store& store_;
  std::optional<SeedFingerprint> fingerprint_;  // of a skipped seeding check
  mutable bool scanned_ = false;
  mutable std::optional<ManifestScan> scan_;
  mutable bool identityKnown_ = false;
  mutable std::string identity_;  // settledIdentity of the scan
  bool fullCheckRan_ = false;
  std::shared_ptr<DocumentItems> items_;
};

// LoadAllLibraryManifests' table, shared (LibrarySnapshot::table): for a
// caller that only reads it.
LibrarySnapshot::SharedTable LoadSharedLibraryManifests(const Store& store);

// The answer of a view computed from every manifest (LoadAllLibraryManifests'
// table), for a view whose answer depends on nothing else but `view`, a key
// naming the view and every argument it takes. While the derived index is on
// and nothing the answer was computed from has changed (every manifest
// file's identity, the seeding check's inputs), the answer of an earlier
// call is returned instead: the same bytes for a fraction of the work.
json::Object answerOverLibrary(const Store& store, std::string_view view,
                               const std::function<json::Object(const std::map<std::string, LocalDocManifest>&)>& compute);
// The same for a view that draws on the items kept beside the table
// (nothing when the table is not kept).
json::Object answerOverLibrary(
    const Store& store, std::string_view view,
    const std::function<json::Object(const std::map<std::string, LocalDocManifest>&, DocumentItems*)>& compute);

// While one lives on a thread, answerOverLibrary on that thread neither
// looks for a stored answer nor stores one it computes: for a caller that
// keeps what it draws from the answer itself, under a watch of the same
// folders, so that naming the library's state and storing the answer
// would cost a pass over every manifest file and a write to the derived
// index for nothing.
class AnswersKeptByCaller {
 public:
  AnswersKeptByCaller();
  ~AnswersKeptByCaller();
  AnswersKeptByCaller(const AnswersKeptByCaller&) = delete;
  AnswersKeptByCaller& operator=(const AnswersKeptByCaller&) = delete;
};

// The folders every answer over the library is read from, for a process
// that watches them to know when its answers may have changed: the store's
// root (the seeding marker, the manifests and blobs folders coming or
// going), the manifests, the blobs, and the shipped documents the seeding
// check compares with. The derived files reads rewrite themselves (the
// derived index, the local index file) do not count: nothing is answered
// from them that their sources do not decide.
std::vector<files::DirWatch::Folder> libraryInputFolders(const Store& store);

// The manifest stored as ID.json for the trimmed id, or nothing (also for an
// id that fails the document-id pattern). Runs the seeding check first.
std::optional<LocalDocManifest> GetLibraryManifest(const Store& store, std::string_view docId);

// The manifest with its primary text, or nothing when either is missing or
// the text fails verification.
std::optional<LoadedLibraryDocument> GetLibraryDocument(const Store& store, std::string_view docId);

struct DocFileText {
  std::string rel_path;
  std::string text;  // complete text
  std::string body;  // front matter removed for text/markdown files
  LocalDocManifest manifest;
};

// One file of a document; an empty relPath selects the primary file.
// Envelopes: document_not_found (404), file_not_found (404), and the blob
// envelopes of ReadLibraryBlob.
std::expected<DocFileText, DocErrorEnvelope> GetLibraryDocumentFileText(const Store& store,
                                                                        std::string_view docId,
                                                                        std::string_view relPath);

}  // namespace doclib
