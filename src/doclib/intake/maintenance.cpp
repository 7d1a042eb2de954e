// Removal of one document and validation of the whole library.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/commit_check.h"
#include "base/files.h"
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

struct ValidationItem {
  std::string doc_id;
  std::string source_file;
  json::Object report;
};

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
  std::string manifest;  // the manifest in its compact form
  std::vector<FileIdentity> blobs;
  json::Object report;
};

std::mutex gKnownMu;
bool gKnownOn = false;
// By store root, then by document id.
std::unordered_map<std::string, std::unordered_map<std::string, KnownReport>> gKnown;

// The identities of the blob files the report reads, or nothing when one
// is missing (its report says why, every time).
std::optional<std::vector<FileIdentity>> blobIdentities(const Store& store, const LocalDocManifest& m) {
  std::vector<FileIdentity> out;
  if (m.files.empty()) return out;
  const DocFileEntry& primary = m.files.front();
  auto add = [&](const std::string& digest) {
    std::optional<FileIdentity> id = regularFileIdentity(blobFilePath(store, digest));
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

json::Object rememberedReportFor(const Store& store, const LocalDocManifest& m) {
  {
    std::lock_guard lock(gKnownMu);
    if (!gKnownOn) return reportFor(store, m);
  }
  const int64_t checked = nowNanos();
  std::optional<std::vector<FileIdentity>> blobs = blobIdentities(store, m);
  if (!blobs) return reportFor(store, m);
  std::string manifest = encodeManifestBinary(m);
  {
    std::lock_guard lock(gKnownMu);
    const auto& known = gKnown[store.RootDir()];
    auto it = known.find(m.doc_id);
    if (it != known.end() && it->second.manifest == manifest && it->second.blobs == *blobs) return it->second.report;
  }
  json::Object report = reportFor(store, m);
  bool settled = std::all_of(blobs->begin(), blobs->end(),
                             [&](const FileIdentity& id) { return id.newest() <= checked - kSettleNanos; });
  std::lock_guard lock(gKnownMu);
  if (!gKnownOn) return report;
  auto& known = gKnown[store.RootDir()];
  if (settled) known.insert_or_assign(m.doc_id, KnownReport{std::move(manifest), std::move(*blobs), report});
  else known.erase(m.doc_id);
  return report;
}

// Only the documents of the last validation stay remembered.
void forgetReportsBut(const Store& store, const std::vector<ValidationItem>& items) {
  std::lock_guard lock(gKnownMu);
  auto it = gKnown.find(store.RootDir());
  if (it == gKnown.end() || it->second.size() <= items.size()) return;
  std::unordered_map<std::string, KnownReport> kept;
  for (const ValidationItem& item : items) {
    if (auto node = it->second.extract(item.doc_id)) kept.insert(std::move(node));
  }
  it->second = std::move(kept);
}

}  // namespace

void setValidationMemo(bool on) {
  std::lock_guard lock(gKnownMu);
  gKnownOn = on;
  if (!on) gKnown.clear();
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

json::Object ValidateAllLibraryDocuments(const Store& store) {
  std::vector<ValidationItem> items;
  const LibrarySnapshot::SharedTable table = LoadSharedLibraryManifests(store);
  for (const auto& [id, manifest] : *table)
    items.push_back({manifest.doc_id, manifest.origin.repo_source_file, rememberedReportFor(store, manifest)});
  std::sort(items.begin(), items.end(), [](const ValidationItem& a, const ValidationItem& b) { return a.doc_id < b.doc_id; });
  forgetReportsBut(store, items);

  bool allOk = true;
  json::Array results;
  results.reserve(items.size());
  for (ValidationItem& item : items) {
    const json::Value* ok = item.report.find("ok");
    if (!ok || !ok->isBool() || !ok->asBool()) allOk = false;
    results.emplace_back(json::makeRecord({{"doc_id", item.doc_id},
                                        {"source_file", item.source_file},
                                        {"report", std::move(item.report)}}));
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
