#include "doclib/store/catalogue.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>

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
#include "doclib/store/manifest_reader.h"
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
                           const ManifestScan* scan, bool& unwatched, std::map<std::string, std::string>& names,
                           std::unordered_map<std::string, std::string>* claims = nullptr) {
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
    if (claims) claims->emplace(file.name, file.manifest->doc_id);
    names[file.manifest->doc_id] = file.name;
    table.insert_or_assign(file.manifest->doc_id, std::move(*file.manifest));
  }
  return table;
}

constexpr int64_t kSettleNanos = 1000000000;

bool settledAt(const ScanEntry& e, int64_t checked) { return e.regular && e.id.newest() <= checked - kSettleNanos; }

// The last table built for each manifests directory, with what it was built
// from: the seeding check, the scan, and which valid file
// claims which doc_id (the losers of a shared doc_id too).
struct KeptTable {
  // The seeded ids of a skipped seeding check, which decide whether a
  // manifest only the full check may keep is among the files.
  std::optional<std::vector<std::string>> seededIds;
  std::vector<ScanEntry> entries;
  int64_t checked = 0;
  std::shared_ptr<ManifestTable> table;
  std::unordered_map<std::string, std::string> claims;  // file name -> doc_id
  // What views drew from the table's documents, for this state of it.
  std::shared_ptr<DocumentItems> items = std::make_shared<DocumentItems>();
};

std::mutex gTablesMu;
std::unordered_map<std::string, KeptTable> gTables;

// At most this many files are read to patch a kept table; more build anew.
constexpr size_t kMaxPatched = 64;

// The names whose files may hold another manifest than the kept table was
// built from: added, removed, changed identity, not regular, or not settled
// when the table's scan was taken (a change within the same clock tick would
// not show); nothing when there are too many to patch.
std::optional<std::vector<std::string>> changedNames(const KeptTable& kept, const ManifestScan& scan) {
  std::vector<std::string> out;
  auto a = kept.entries.begin(), b = scan.entries.begin();
  while (a != kept.entries.end() || b != scan.entries.end()) {
    if (b == scan.entries.end() || (a != kept.entries.end() && a->name < b->name)) {
      out.push_back((a++)->name);
    } else if (a == kept.entries.end() || b->name < a->name) {
      out.push_back((b++)->name);
    } else {
      if (!settledAt(*a, kept.checked) || !b->regular || a->id != b->id) out.push_back(a->name);
      ++a;
      ++b;
    }
    if (out.size() > kMaxPatched) return std::nullopt;
  }
  return out;
}

// Brings the kept table to the scan by reading the changed files alone.
// False, leaving it as it was, where a patch could differ from a table
// built anew: a doc_id claimed by more than one file (which one wins
// depends on them all), or a manifest only the full seeding check may keep.
bool patchTable(const Store& store, KeptTable& kept, const ManifestScan& scan, UnwatchedShipped* isUnwatched) {
  std::optional<std::vector<std::string>> changed = changedNames(kept, scan);
  if (!changed) return false;
  if (changed->empty()) return true;
  std::set<std::string> present;
  for (const std::string& name : *changed) present.insert(name);
  std::map<std::string, LocalDocManifest> read;  // by file name
  for (const ScanEntry& e : scan.entries) {
    if (!present.contains(e.name)) continue;
    std::optional<LocalDocManifest> m = readManifestOnly(files::joinPath(store.ManifestsDir(), e.name));
    if (!m) continue;
    if (isUnwatched && (*isUnwatched)(e.name, *m)) return false;
    read.emplace(e.name, std::move(*m));
  }
  // Every doc_id the change touches must be claimed by the changed files
  // alone, and by one of them at most afterwards.
  std::set<std::string> touched;
  for (const std::string& name : *changed)
    if (auto it = kept.claims.find(name); it != kept.claims.end()) touched.insert(it->second);
  std::set<std::string> claimedAfter;
  for (const auto& [name, m] : read) {
    if (!claimedAfter.insert(m.doc_id).second) return false;
    touched.insert(m.doc_id);
  }
  for (const auto& [name, id] : kept.claims)
    if (touched.contains(id) && !present.contains(name)) return false;

  // A file read again that holds the manifest the table has from it (saved
  // with the same content, or read again until it settles) changes nothing:
  // the table, shared or not, and what was drawn from it stay as they are.
  std::set<std::string> same;
  for (const auto& [name, m] : read) {
    auto claim = kept.claims.find(name);
    if (claim == kept.claims.end() || claim->second != m.doc_id) continue;
    auto held = kept.table->find(m.doc_id);
    if (held != kept.table->end() && held->second == m) same.insert(name);
  }
  const bool changes = std::any_of(changed->begin(), changed->end(), [&](const std::string& name) {
    return !same.contains(name) && (kept.claims.contains(name) || read.contains(name));
  });
  if (changes) {
    std::set<std::string> dropped;
    if (kept.table.use_count() > 1) kept.table = std::make_shared<ManifestTable>(*kept.table);
    for (const std::string& name : *changed) {
      if (same.contains(name)) continue;
      if (auto it = kept.claims.find(name); it != kept.claims.end()) {
        dropped.insert(it->second);
        kept.table->erase(it->second);
        kept.claims.erase(it);
      }
    }
    for (auto& [name, m] : read) {
      if (same.contains(name)) continue;
      dropped.insert(m.doc_id);
      kept.claims.emplace(name, m.doc_id);
      std::string id = m.doc_id;
      kept.table->insert_or_assign(std::move(id), std::move(m));
    }
    kept.items = kept.items->without(dropped);
  }
  kept.entries = scan.entries;
  kept.checked = scan.checked;
  return true;
}

}  // namespace

LibrarySnapshot::LibrarySnapshot(const Store& store) : store_(store), fingerprint_(ensureSeededOrSkip(store)) {}

const ManifestScan* LibrarySnapshot::scan() const {
  if (scanned_) return scan_ ? &*scan_ : nullptr;
  scanned_ = true;
  scan_ = scanManifests(store_);
  return scan_ ? &*scan_ : nullptr;
}

// Named when first asked for: a pass over every entry of the scan that a
// caller wanting only the table does without.
const std::string& LibrarySnapshot::identity() const {
  if (identityKnown_) return identity_;
  identityKnown_ = true;
  if (!scan() || !fingerprint_) return identity_;
  identity_ = settledIdentity(*scan_);
  if (identity_.empty()) {
    // Files our own writes left may be trusted before they settle.
    const OwnWrites own(store_);
    const std::string dir = store_.ManifestsDir();
    identity_ = settledIdentity(*scan_, [&](const ScanEntry& e) {
      return own.vouchFor(files::joinPath(dir, e.name), e.id);
    });
  }
  return identity_;
}

std::string LibrarySnapshot::key(std::string_view purpose) const {
  // Only a library whose every input is known by its identity, and settled,
  // has a name: the seeding check's inputs, by the fingerprint of a clean
  // check, and every manifest file.
  if (identity().empty() || fullCheckRan_) return std::string();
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

LibrarySnapshot::SharedTable LibrarySnapshot::table() {
  items_.reset();
  if (!manifestMemoOn()) {
    std::lock_guard lock(gTablesMu);
    gTables.clear();
  }
  const ManifestScan* now = !fullCheckRan_ && manifestMemoOn() ? scan() : nullptr;
  if (!now) return std::make_shared<const ManifestTable>(manifests());
  std::optional<std::vector<std::string>> seededIds;
  std::optional<UnwatchedShipped> isUnwatched;
  if (fingerprint_) {
    seededIds = fingerprint_->seededIds;
    isUnwatched.emplace(fingerprint_->seededIds);
  }
  std::lock_guard lock(gTablesMu);
  KeptTable& kept = gTables[store_.ManifestsDir()];
  if (kept.table && kept.seededIds == seededIds &&
      patchTable(store_, kept, *now, isUnwatched ? &*isUnwatched : nullptr)) {
    items_ = kept.items;
    return kept.table;
  }
  bool unwatched = false;
  std::map<std::string, std::string> names;
  std::unordered_map<std::string, std::string> claims;
  ManifestTable built = libraryTable(store_, fingerprint_, now, unwatched, names, &claims);
  if (unwatched) {
    // The full seeding check ran: the table is of a state the scan did not see.
    fullCheckRan_ = true;
    gTables.erase(store_.ManifestsDir());
    return std::make_shared<const ManifestTable>(std::move(built));
  }
  kept = KeptTable{std::move(seededIds), now->entries, now->checked, std::make_shared<ManifestTable>(std::move(built)),
                   std::move(claims)};
  items_ = kept.items;
  return kept.table;
}

LibrarySnapshot::SharedTable LoadSharedLibraryManifests(const Store& store) { return LibrarySnapshot(store).table(); }

std::map<std::string, LocalDocManifest> LoadAllLibraryManifests(const Store& store) {
  return LibrarySnapshot(store).manifests();
}

namespace {
thread_local int gAnswersKept = 0;
}  // namespace

AnswersKeptByCaller::AnswersKeptByCaller() { ++gAnswersKept; }
AnswersKeptByCaller::~AnswersKeptByCaller() { --gAnswersKept; }

json::Object answerOverLibrary(const Store& store, std::string_view view,
                               const std::function<json::Object(const ManifestTable&)>& compute) {
  return answerOverLibrary(store, view, [&](const ManifestTable& all, DocumentItems*) { return compute(all); });
}

json::Object answerOverLibrary(const Store& store, std::string_view view,
                               const std::function<json::Object(const ManifestTable&, DocumentItems*)>& compute) {
  LibrarySnapshot library(store);
  // A caller that keeps what it draws has looked for it already.
  if (std::string key = gAnswersKept > 0 ? std::string() : library.key(view); !key.empty()) {
    if (std::optional<json::Object> known = loadViewAnswer(store, key)) return std::move(*known);
  }
  const LibrarySnapshot::SharedTable table = library.table();
  json::Object answer = compute(*table, library.items().get());
  // Computed after the full seeding check, the answer is of a state the key does not name.
  if (gAnswersKept > 0) return answer;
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
