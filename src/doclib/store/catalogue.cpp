#include "doclib/store/catalogue.h"

#include <algorithm>
#include <set>

#include "base/brand.h"
#include "base/files.h"
#include "base/url.h"
#include "base/json.h"
#include "base/utf8.h"
#include "doclib/frontmatter/values.h"
#include "doclib/frontmatter/yaml.h"
#include "doclib/store/blobs.h"
#include "doclib/store/catalogue_index.h"
#include "doclib/store/clock.h"
#include "doclib/store/derived_index.h"
#include "doclib/store/manifest_dir.h"
#include "doclib/store/own_writes.h"
#include "doclib/store/seed.h"
#include "doclib/store/view_memo.h"

namespace doclib {

namespace {

std::string bodyOf(std::string_view text) { return frontmatterBody(text); }

DocErrorEnvelope documentNotFound(std::string_view docId) {
  std::string id(docId);
  return DocErrorEnvelope::make(404, "document_not_found",
                                "Document '" + id + "' was not found in the local document library.")
      .withDetail("doc_id", id)
      .withHint(DocActionHint::lookupIndexMap());
}

DocErrorEnvelope fileNotFound(std::string_view docId, const std::string& path, const LocalDocManifest& m) {
  std::string id(docId);
  json::Array available;
  for (const DocFileEntry& f : m.files) available.emplace_back(f.rel_path);
  return DocErrorEnvelope::make(404, "file_not_found", "File '" + path + "' was not found in document '" + id + "'.")
      .withDetail("doc_id", id)
      .withDetail("available_files", std::move(available))
      .withHint(DocActionHint::inspectOutline("/api/doc-library/resources/" + url::escapePathSegment(id) + "/manifest"));
}

// A skipped seeding check trusts that no manifest it does not watch claims
// to be shipped; one that does may have been edited in place since, and
// only the full check can tell whether it must be pruned.
class UnwatchedShipped {
 public:
  // The seeded ids as the skipped check's fingerprint read them.
  explicit UnwatchedShipped(const std::vector<std::string>& seededIds) : seededIds_(seededIds) {}
  bool operator()(const std::string& name, const LocalDocManifest& m) {
    if (m.source != "bundled" || m.origin.repo_source_file.empty()) return false;
    if (!watched_) watched_ = seedCheckWatchedNames(seededIds_);
    return !watched_->contains(name);
  }

 private:
  const std::vector<std::string>& seededIds_;
  std::optional<std::set<std::string>> watched_;
};

}  // namespace

std::expected<PrimaryText, DocErrorEnvelope> loadPrimaryTextForManifest(const Store& store,
                                                                        const LocalDocManifest& manifest) {
  static const DocFileEntry kNoFile;
  const DocFileEntry& entry = manifest.files.empty() ? kNoFile : manifest.files.front();
  PrimaryText text;
  if (entry.chunks.empty()) {
    auto bytes = readBlobVerified(store, entry.digest);
    if (!bytes) return std::unexpected(bytes.error());
    text.raw = std::move(*bytes);
  } else {
    for (const DocBlobChunkRef& chunk : entry.chunks) {
      auto bytes = readBlobVerified(store, chunk.digest);
      if (!bytes) return std::unexpected(bytes.error());
      text.raw += *bytes;
    }
    if ("sha256:" + files::sha256Hex(text.raw) != entry.digest) {
      return std::unexpected(DocErrorEnvelope::make(
          500, "blob_integrity_failed", "Reassembled chunks for '" + manifest.doc_id + "' failed SHA-256 verification."));
    }
  }
  text.body = bodyOf(text.raw);
  return text;
}

namespace {

using ManifestTable = std::map<std::string, LocalDocManifest>;

// The manifests after the seeding check (skip: the fingerprint of a skipped
// check, or nothing when it ran), with the name of the file each was read
// from; unwatched tells whether a skipped check had to run in full after all.
ManifestTable libraryTable(const Store& store, const std::optional<SeedFingerprint>& skip,
                           const ManifestScan* scan, bool& unwatched, std::map<std::string, std::string>& names) {
  auto load = [&](const ManifestScan* s) {
    if (s) return loadManifestFiles(store, *s);
    return loadManifestFiles(store).value_or(std::vector<ManifestFile>{});
  };
  std::vector<ManifestFile> loaded = load(scan);
  static const std::vector<std::string> kNone;
  UnwatchedShipped isUnwatched(skip ? skip->seededIds : kNone);
  unwatched = skip && std::any_of(loaded.begin(), loaded.end(), [&](const ManifestFile& f) {
                return f.manifest && isUnwatched(f.name, *f.manifest);
              });
  if (unwatched) {
    runFullSeedCheck(store);
    std::optional<ManifestScan> rescan = scanManifests(store);
    loaded = load(rescan ? &*rescan : nullptr);
  }
  ManifestTable table;
  // Files are taken in name order, so a later name wins a shared doc_id.
  for (ManifestFile& file : loaded) {
    if (!file.manifest) continue;
    names[file.manifest->doc_id] = file.name;
    table.insert_or_assign(file.manifest->doc_id, std::move(*file.manifest));
  }
  return table;
}

constexpr int64_t kSettleNanos = 1000000000;

}  // namespace

LibrarySnapshot::LibrarySnapshot(const Store& store) : store_(store), fingerprint_(ensureSeededOrSkip(store)) {}

const ManifestScan* LibrarySnapshot::scan() const {
  if (scanned_) return scan_ ? &*scan_ : nullptr;
  scanned_ = true;
  scan_ = scanManifests(store_);
  if (!fingerprint_ || !scan_) return scan_ ? &*scan_ : nullptr;
  identity_ = settledIdentity(*scan_);
  if (identity_.empty()) {
    // Files our own writes left may be trusted before they settle.
    const OwnWrites own(store_);
    const std::string dir = store_.ManifestsDir();
    identity_ = settledIdentity(*scan_, [&](const ScanEntry& e) {
      return own.vouchFor(files::joinPath(dir, e.name), e.id);
    });
  }
  return &*scan_;
}

std::string LibrarySnapshot::key(std::string_view purpose) const {
  // Only a library whose every input is known by its identity, and settled,
  // has a name: the seeding check's inputs, by the fingerprint of a clean
  // check, and every manifest file.
  (void)scan();
  if (identity_.empty() || fullCheckRan_) return std::string();
  std::string text(purpose);
  for (std::string_view part : {std::string_view(fingerprint_->text), std::string_view(identity_), brand::productName()}) {
    text += '\0';
    text += part;
  }
  return files::sha256Hex(text);
}

std::string LibrarySnapshot::folderKey(std::string_view purpose) const {
  // The fingerprint of a clean check that was skipped is settled, or was
  // left by a write of ours that knows what it changed (seed.h).
  if (!fingerprint_ || fullCheckRan_ || !derivedIndexEnabled()) return std::string();
  std::string text(purpose);
  for (std::string_view part : {std::string_view("folder"), std::string_view(fingerprint_->text), brand::productName()}) {
    text += '\0';
    text += part;
  }
  return files::sha256Hex(text);
}

ManifestTable LibrarySnapshot::manifests(ManifestFiles* origins) {
  bool unwatched = false;
  std::map<std::string, std::string> names;
  ManifestTable table = libraryTable(store_, fingerprint_, scan(), unwatched, names);
  fullCheckRan_ = fullCheckRan_ || unwatched;
  if (!origins || unwatched || !scan_) return table;
  std::map<std::string_view, const ScanEntry*> byName;
  for (const ScanEntry& e : scan_->entries) byName.emplace(e.name, &e);
  std::optional<OwnWrites> own;
  const std::string dir = store_.ManifestsDir();
  for (const auto& [id, name] : names) {
    auto it = byName.find(name);
    if (it == byName.end() || !it->second->regular) continue;
    const ScanEntry& e = *it->second;
    if (e.id.newest() > scan_->checked - kSettleNanos) {
      if (!own) own.emplace(store_);
      if (!own->vouchFor(files::joinPath(dir, e.name), e.id)) continue;
    }
    origins->emplace(id, e);
  }
  return table;
}

std::map<std::string, LocalDocManifest> LoadAllLibraryManifests(const Store& store) {
  return LibrarySnapshot(store).manifests();
}

json::Object answerOverLibrary(const Store& store, std::string_view view,
                               const std::function<json::Object(const ManifestTable&)>& compute) {
  LibrarySnapshot library(store);
  if (std::string key = library.key(view); !key.empty()) {
    if (std::optional<json::Object> known = loadViewAnswer(store, key)) return std::move(*known);
  }
  json::Object answer = compute(library.manifests());
  // Computed after the full seeding check, the answer is of a state the key does not name.
  if (std::string key = library.key(view); !key.empty()) saveViewAnswer(store, key, answer);
  return answer;
}

std::vector<files::DirWatch::Folder> libraryInputFolders(const Store& store) {
  std::vector<files::DirWatch::Folder> out;
  if (store.DataDir.empty()) return out;
  out.push_back({store.RootDir(), false, {"index.sqlite", "index.json"}});
  out.push_back({store.ManifestsDir(), true, {}});
  out.push_back({store.BlobsDir(), true, {}});
  if (!store.RepoRoot.empty()) {
    out.push_back({files::joinPath(store.RepoRoot, "docs/library"), true, {}});
    out.push_back({files::joinPath(store.RepoRoot, "docs/design"), false, {}});
  }
  return out;
}

std::optional<LocalDocManifest> GetLibraryManifest(const Store& store, std::string_view docId) {
  std::optional<SeedFingerprint> skip = ensureSeededOrSkip(store);
  std::string_view id = utf8::trim(docId);
  if (id.empty() || !IsValidDocId(id)) return std::nullopt;
  std::string name = std::string(id) + ".json";
  std::string path = files::resolveContainedPath(store.ManifestsDir(), name);
  if (path.empty() || !files::isFile(path)) return std::nullopt;
  std::optional<LocalDocManifest> m = readManifestOnly(path);
  if (skip && m && UnwatchedShipped(skip->seededIds)(name, *m)) {
    runFullSeedCheck(store);
    if (!files::isFile(path)) return std::nullopt;
    m = readManifestOnly(path);
  }
  return m;
}

std::optional<LoadedLibraryDocument> GetLibraryDocument(const Store& store, std::string_view docId) {
  std::optional<LocalDocManifest> manifest = GetLibraryManifest(store, docId);
  if (!manifest) return std::nullopt;
  auto text = loadPrimaryTextForManifest(store, *manifest);
  if (!text) return std::nullopt;
  return LoadedLibraryDocument{std::move(*manifest), std::move(text->body), std::move(text->raw)};
}

std::expected<DocFileText, DocErrorEnvelope> GetLibraryDocumentFileText(const Store& store,
                                                                        std::string_view docId,
                                                                        std::string_view relPath) {
  std::optional<LocalDocManifest> manifest = GetLibraryManifest(store, docId);
  if (!manifest) return std::unexpected(documentNotFound(docId));
  const std::string& primary = manifest->files.front().rel_path;
  std::string path(utf8::trim(relPath));
  if (path.empty()) path = primary;
  const DocFileEntry* entry = nullptr;
  for (const DocFileEntry& f : manifest->files) {
    if (f.rel_path == path) {
      entry = &f;
      break;
    }
  }
  if (!entry) return std::unexpected(fileNotFound(docId, path, *manifest));
  DocFileText out;
  out.rel_path = path;
  if (entry->rel_path == primary) {
    auto text = loadPrimaryTextForManifest(store, *manifest);
    if (!text) return std::unexpected(text.error());
    out.text = std::move(text->raw);
    out.body = std::move(text->body);
  } else {
    // Secondary files are read whole; their chunks serve range readers only.
    auto bytes = readBlobVerified(store, entry->digest);
    if (!bytes) return std::unexpected(bytes.error());
    out.text = std::move(*bytes);
    out.body = entry->media_type == "text/markdown" ? bodyOf(out.text) : out.text;
  }
  out.manifest = std::move(*manifest);
  return out;
}

}  // namespace doclib
