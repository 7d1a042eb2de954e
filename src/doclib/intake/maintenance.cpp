// Removal of one document and validation of the whole library.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>

#include "base/commit_check.h"
#include "base/dir_watch.h"
#include "base/files.h"
#include "base/parallel.h"
#include "base/utf8.h"
#include "doclib/frontmatter/validate.h"
#include "doclib/frontmatter/values.h"
#include "doclib/intake/intake.h"
#include "doclib/intake/intake_common.h"
#include "doclib/intake/leftovers.h"
#include "doclib/store/blobs.h"
#include "doclib/store/catalogue.h"
#include "doclib/store/file_identity.h"
#include "doclib/store/manifest_codec.h"
#include "doclib/store/seed.h"

namespace doclib {

namespace {

// The report of a document whose text could not be loaded. Its warnings
// are null rather than an empty list: nothing was checked.
json::Object unreadableReport(const DocErrorEnvelope& e) {
  json::Object o = DocValidationReport{false, {DocValidationIssue::error(e.error_code, "content", e.error)}}.toJson();
  o.set("warnings", nullptr);
  return o;
}

json::Object reportFor(const Store& store, const LocalDocManifest& m) {
  auto text = loadPrimaryTextForManifest(store, m);
  if (!text) return unreadableReport(text.error());
  // The manifest is the metadata, in the shape a reader of its file sees.
  json::Object metadata = json::Object::Map();
  if (auto encoded = json::marshalNoEscape(m.toValue(), false)) {
    if (auto decoded = json::parse(*encoded); decoded && decoded->isObject()) metadata = std::move(decoded->asObject());
  }
  return ValidateDocumentStage1(metadata, text->raw, false, m.source == "bundled").toJson();
}

// The reports given before, by store and document. A report is only kept
// when every blob file it read had settled before it was examined: file
// times are coarse, and a change within the same tick as the read could
// leave a younger file's identity as it was.
constexpr int64_t kSettleNanos = 1000000000;

struct KnownReport {
  LocalDocManifest manifest;
  std::vector<FileIdentity> blobs;
  std::shared_ptr<const json::Object> report;
  // The blobs folder's generation (below) read before the blob files'
  // identities were last known to be these.
  std::optional<uint64_t> seenAt;
};

// Shared while reports are looked up, exclusive while they change.
std::shared_mutex gKnownMu;
bool gKnownOn = false;
// By store root, then by document id.
std::unordered_map<std::string, std::unordered_map<std::string, KnownReport>> gKnown;
// Moves whenever a remembered report may have been destroyed, so that a
// validation knows whether the reports it found are still where it found
// them.
uint64_t gKnownDropped = 0;

// A watch of each store's blobs folder (base/dir_watch.h), and the
// generation the last validation began at: a blob file no notice has named
// since is as the last validation found it, without being examined again.
struct WatchedBlobs {
  std::unique_ptr<files::DirWatch> watch;
  std::optional<uint64_t> lastValidation;
};
std::unordered_map<std::string, WatchedBlobs> gBlobWatches;  // by store root

// The blobs folder, opened once for a whole validation: each blob is then
// one short lookup below it rather than two from the root.
class BlobFolder {
 public:
  explicit BlobFolder(const Store& store)
      : store_(store),
        fd_(store.DataDir.empty() ? -1 : ::open(store.BlobsDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~BlobFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  BlobFolder(const BlobFolder&) = delete;
  BlobFolder& operator=(const BlobFolder&) = delete;

  // The identity of the regular file (not a link) the digest names.
  std::optional<FileIdentity> identity(const std::string& digest) const {
    if (fd_ < 0) return regularFileIdentity(blobFilePath(store_, digest));
    std::optional<std::string> name = blobFileName(digest);
    struct stat st {};
    if (!name || ::fstatat(fd_, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      return std::nullopt;
    return identityOf(st);
  }

 private:
  const Store& store_;
  const int fd_;
};

// The identities of the blob files the report reads, or nothing when one
// is missing (its report says why, every time).
std::optional<std::vector<FileIdentity>> blobIdentities(const BlobFolder& blobs, const LocalDocManifest& m) {
  std::vector<FileIdentity> out;
  if (m.files.empty()) return out;
  const DocFileEntry& primary = m.files.front();
  auto add = [&](const std::string& digest) {
    std::optional<FileIdentity> id = blobs.identity(digest);
    if (id) out.push_back(*id);
    return id.has_value();
  };
  if (primary.chunks.empty()) {
    if (!add(primary.digest)) return std::nullopt;
  } else {
    for (const DocBlobChunkRef& chunk : primary.chunks)
      if (!add(chunk.digest)) return std::nullopt;
  }
  return out;
}

// Below this many documents, the blob files are examined on one thread.
constexpr size_t kExaminedAlone = 2000;

// Every document's report, the one given before where the manifest and the
// blob files it read are as they were then: the blob files are examined
// for each document, the reports given before looked up once for all.
std::vector<std::shared_ptr<const json::Object>> rememberedReports(const Store& store,
                                                                   const std::vector<const LocalDocManifest*>& docs) {
  std::vector<std::shared_ptr<const json::Object>> out(docs.size());
  auto report = [&](size_t i) { return std::make_shared<const json::Object>(reportFor(store, *docs[i])); };
  bool on = false;
  {
    std::lock_guard lock(gKnownMu);
    on = gKnownOn;
  }
  if (!on) {
    for (size_t i = 0; i < docs.size(); ++i) out[i] = report(i);
    return out;
  }
  const int64_t checked = nowNanos();
  const BlobFolder folder(store);
  const std::string root = store.RootDir();
  // The blobs folder's generation, read before any blob file is examined,
  // and the names of the files changed since the last validation began.
  files::DirWatch* watch = nullptr;
  std::optional<uint64_t> since;
  {
    std::lock_guard lock(gKnownMu);
    WatchedBlobs& watched = gBlobWatches[root];
    if (!watched.watch)
      watched.watch = std::make_unique<files::DirWatch>(std::vector<files::DirWatch::Folder>{{store.BlobsDir(), false, {}}});
    watch = watched.watch.get();
    since = watched.lastValidation;
  }
  const std::optional<uint64_t> generation = watch->generation();
  std::optional<std::set<std::string>> changed;
  if (generation && since) changed = watch->changedSince(*since);
  // Whether no notice named a blob file of m since the last validation began.
  auto unchanged = [&](const LocalDocManifest& m) {
    if (!changed || m.files.empty()) return false;
    const DocFileEntry& primary = m.files.front();
    auto named = [&](const std::string& digest) {
      std::optional<std::string> name = blobFileName(digest);
      return !name || changed->contains(*name);
    };
    if (primary.chunks.empty()) return !named(primary.digest);
    return std::none_of(primary.chunks.begin(), primary.chunks.end(),
                        [&](const DocBlobChunkRef& c) { return named(c.digest); });
  };
  std::vector<std::optional<std::vector<FileIdentity>>> blobs(docs.size());
  std::vector<KnownReport*> found(docs.size(), nullptr);
  uint64_t dropped = 0;
  {
    std::shared_lock lock(gKnownMu);
    dropped = gKnownDropped;
  }
  // Takes the reports given before for docs [begin, end) where they still
  // hold, examining the blob files no notice vouches for; the others are
  // left empty, to be made below.
  auto examine = [&](size_t begin, size_t end) {
    std::shared_lock lock(gKnownMu);
    auto byRoot = gKnown.find(root);
    for (size_t i = begin; i < end; ++i) {
      KnownReport* known = nullptr;
      if (byRoot != gKnown.end()) {
        auto it = byRoot->second.find(docs[i]->doc_id);
        if (it != byRoot->second.end()) known = &it->second;
      }
      found[i] = known;
      if (known && known->seenAt && known->seenAt == since && unchanged(*docs[i])) blobs[i] = known->blobs;
      else blobs[i] = blobIdentities(folder, *docs[i]);
      if (known && blobs[i] && known->manifest == *docs[i] && known->blobs == *blobs[i]) out[i] = known->report;
    }
  };
  // One system call per blob file is most of a large library's validation:
  // a large one is examined on a few threads.
  parallel::forRanges(docs.size(), kExaminedAlone, examine);
  std::vector<size_t> givenAgain, missing;
  for (size_t i = 0; i < docs.size(); ++i) (out[i] ? givenAgain : missing).push_back(i);
  for (size_t i : missing) out[i] = report(i);
  std::lock_guard lock(gKnownMu);
  if (!gKnownOn) return out;
  auto& known = gKnown[root];
  // The blob files of the reports given again were found as they are after
  // this generation began (unless another validation changed the report
  // meanwhile).
  const bool stillThere = dropped == gKnownDropped;
  for (size_t i : givenAgain) {
    KnownReport* k = found[i];
    if (!stillThere) {
      auto it = known.find(docs[i]->doc_id);
      k = it == known.end() ? nullptr : &it->second;
    }
    if (k && k->blobs == *blobs[i]) k->seenAt = generation;
  }
  for (size_t i : missing) {
    if (!blobs[i]) continue;  // a missing blob file is reported every time
    bool settled = std::all_of(blobs[i]->begin(), blobs[i]->end(),
                               [&](const FileIdentity& id) { return id.newest() <= checked - kSettleNanos; });
    if (settled) {
      known.insert_or_assign(docs[i]->doc_id, KnownReport{*docs[i], std::move(*blobs[i]), out[i], generation});
    } else if (known.erase(docs[i]->doc_id) > 0) {
      ++gKnownDropped;
    }
  }
  gBlobWatches[root].lastValidation = generation;
  return out;
}

// Only the documents of the last validation stay remembered.
void forgetReportsBut(const Store& store, const std::vector<DocumentValidation>& items) {
  std::lock_guard lock(gKnownMu);
  auto it = gKnown.find(store.RootDir());
  if (it == gKnown.end() || it->second.size() <= items.size()) return;
  ++gKnownDropped;
  std::unordered_map<std::string, KnownReport> kept;
  for (const DocumentValidation& item : items) {
    if (auto node = it->second.extract(item.doc_id)) kept.insert(std::move(node));
  }
  it->second = std::move(kept);
}

}  // namespace

void setValidationMemo(bool on) {
  std::lock_guard lock(gKnownMu);
  gKnownOn = on;
  if (!on) {
    ++gKnownDropped;
    gKnown.clear();
    gBlobWatches.clear();
  }
}

IntakeResult RemoveLibraryDocument(const Store& store, std::string_view docId) {
  const std::optional<SeedFingerprint> seeded = ensureSeededOrSkip(store);
  std::string id(utf8::trim(docId));
  if (id.empty() || !IsValidDocId(id)) {
    return std::unexpected(DocErrorEnvelope::make(400, "invalid_doc_id", "Invalid doc_id '" + std::string(docId) + "'."));
  }
  std::string path = store.DataDir.empty() ? std::string() : files::resolveContainedPath(store.ManifestsDir(), id + ".json");
  if (path.empty() || !files::isFile(path)) {
    return std::unexpected(DocErrorEnvelope::make(404, "document_not_found",
                                                  "Document '" + id + "' was not found in the local library."));
  }
  if (!files::commitStillWanted()) {
    return std::unexpected(DocErrorEnvelope::make(503, "write_abandoned", std::string(files::kCommitAbandoned)));
  }
  if (::unlink(path.c_str()) != 0) {
    return std::unexpected(DocErrorEnvelope::make(500, "remove_failed", std::strerror(errno)));
  }
  sweepStaleTemporaryFiles(store);
  rememberOwnManifestWrite(store, seeded);
  rebuildLocalIndex(store);
  return json::makeMap({{"ok", true}, {"removed_doc_id", id}});
}

LibraryValidation ValidateLibraryDocuments(const Store& store) {
  const LibrarySnapshot::SharedTable table = LoadSharedLibraryManifests(store);
  std::vector<const LocalDocManifest*> docs;
  docs.reserve(table->size());
  for (const auto& [id, manifest] : *table) docs.push_back(&manifest);
  std::vector<std::shared_ptr<const json::Object>> reports = rememberedReports(store, docs);
  LibraryValidation out;
  out.results.reserve(docs.size());
  for (size_t i = 0; i < docs.size(); ++i)
    out.results.push_back({docs[i]->doc_id, docs[i]->origin.repo_source_file, std::move(reports[i])});
  // The table is in doc_id order already.
  auto byId = [](const DocumentValidation& a, const DocumentValidation& b) { return a.doc_id < b.doc_id; };
  if (!std::is_sorted(out.results.begin(), out.results.end(), byId))
    std::sort(out.results.begin(), out.results.end(), byId);
  forgetReportsBut(store, out.results);
  return out;
}

json::Object ValidateAllLibraryDocuments(const Store& store) {
  LibraryValidation validation = ValidateLibraryDocuments(store);
  bool allOk = true;
  json::Array results;
  results.reserve(validation.results.size());
  for (const DocumentValidation& item : validation.results) {
    const json::Value* ok = item.report->find("ok");
    if (!ok || !ok->isBool() || !ok->asBool()) allOk = false;
    results.emplace_back(json::makeRecord({{"doc_id", item.doc_id},
                                        {"source_file", item.source_file},
                                        {"report", *item.report}}));
  }
  json::Object answer = json::Object::Map();
  // A library that cannot be written shows as empty or stale, with every
  // document passing: the check of the store itself says why.
  DataDirStatus dataDir = checkDataDirWritable(store);
  if (!dataDir.writable) {
    allOk = false;
    answer.set("errors", issueArray({DocValidationIssue::error(dataDir.error_code, "data_dir", dataDir.message)}));
  }
  answer.set("ok", allOk);
  answer.set("checked", static_cast<int64_t>(results.size()));
  answer.set("results", std::move(results));
  return answer;
}

}  // namespace doclib
