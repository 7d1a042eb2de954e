/*
 * Shared steps of import and save-download, used in the order an intake needs them.
 * manifestPathFor resolves where a document's manifest goes. writeEntryBlobs stores the blobs that
 * an entry's digests already name. restamp refreshes a preview manifest's timestamps and seals it
 * again. storeManifest then commits the manifest, records the writes and rebuilds the index.
 * Before any of that, applyImportDefaults, scanRestOfPackage and validationFailure fill in
 * metadata, widen the validation report and turn a failed report into an envelope.
 * frontmatterValues parses only the header block when it can.
 */
#include "doclib/intake/intake_common.h"

#include <algorithm>
#include <set>

#include "base/files.h"
#include "doclib/frontmatter/values.h"
#include "doclib/frontmatter/yaml.h"
#include "doclib/store/catalogue.h"
#include "doclib/store/own_writes.h"
#include "doclib/store/seed.h"
#include "doclib/store/clock.h"

namespace doclib {

namespace {

// Digests carry this prefix, and the blob itself is stored under the part after it, so
// "sha256:<hex>" becomes the name "<hex>".
constexpr std::string_view kDigestPrefix = "sha256:";

// The blob named by digest, holding bytes that hash to it.
std::expected<void, std::string> writeKnownBlob(const Store& store, std::string_view digest,
                                                std::string_view bytes) {
  // Any other digest form is refused as a string error before anything is written.
  if (!digest.starts_with(kDigestPrefix)) return std::unexpected("malformed digest " + std::string(digest));
  return putBlob(store, digest.substr(kDigestPrefix.size()), bytes);
}

}  // namespace

std::expected<std::string, DocErrorEnvelope> manifestPathFor(const Store& store, const std::string& docId,
                                                             std::string unsafeMessage) {
  // Without a data directory the store's paths would fall below the working
  // directory: say what is missing rather than blame the id.
  if (store.DataDir.empty()) {
    // The status supplies the error code and message that explain why the data directory cannot be
    // used.
    DataDirStatus status = checkDataDirWritable(store);
    return std::unexpected(DocErrorEnvelope::make(500, status.error_code, status.message));
  }
  std::string path = files::resolveContainedPath(store.ManifestsDir(), docId + ".json");
  // An empty path means docId + ".json" was not accepted as a path inside the manifests directory.
  if (path.empty()) return std::unexpected(DocErrorEnvelope::make(400, "unsafe_doc_id", std::move(unsafeMessage)));
  return path;
}

json::Object existingDocSummary(const LocalDocManifest& m) {
  return json::makeMap({{"doc_id", m.doc_id},
                        {"version", m.version},
                        {"title", m.title},
                        {"source", m.source},
                        {"badges", json::stringArray(m.badges)},
                        {"updated_at", m.updated_at}});
}

std::expected<void, std::string> writeEntryBlobs(const Store& store, const DocFileEntry& entry,
                                                 std::string_view bytes) {
  // The whole-file blob is written first, then each chunk, sliced from the same bytes. The first
  // failure returns at once, and blobs already written stay.
  if (auto whole = writeKnownBlob(store, entry.digest, bytes); !whole) return whole;
  for (const DocBlobChunkRef& chunk : entry.chunks) {
    // Offsets and sizes must come from an entry computed on these same bytes; an offset past the
    // end would make substr throw.
    std::string_view part = bytes.substr(static_cast<size_t>(chunk.offset), static_cast<size_t>(chunk.size));
    if (auto written = writeKnownBlob(store, chunk.digest, part); !written) return written;
  }
  return {};
}

void restamp(LocalDocManifest& manifest, const json::Object& metadata, std::string& originTimestamp) {
  // originTimestamp is stamped before sealing so that sealManifest sees the new value.
  originTimestamp = nowRfc3339Utc();
  // updated_at is replaced with today only when the metadata gave none, so an explicit value
  // survives the restamp.
  if (trimmedString(metadata, "updated_at").empty()) manifest.updated_at = todayUtc();
  sealManifest(manifest);
}

namespace {

// The manifest and the blobs it names, as a stored intake leaves them.
std::vector<std::string> writtenPaths(const Store& store, const std::string& manifestPath,
                                      const LocalDocManifest& manifest) {
  // The list starts with the manifest, then each file's whole blob and chunk blobs. A digest
  // shared by two files appears twice.
  std::vector<std::string> paths{manifestPath};
  for (const DocFileEntry& f : manifest.files) {
    paths.push_back(blobFilePath(store, f.digest));
    for (const DocBlobChunkRef& chunk : f.chunks) paths.push_back(blobFilePath(store, chunk.digest));
  }
  return paths;
}

}  // namespace

std::expected<void, DocErrorEnvelope> storeManifest(const Store& store, const std::string& manifestPath,
                                                    const LocalDocManifest& manifest,
                                                    const std::optional<SeedFingerprint>& seeded) {
  auto encoded = encodeManifestFile(manifest);
  if (!encoded) return std::unexpected(DocErrorEnvelope::make(500, "manifest_encode_failed", encoded.error()));
  // A failed encode or commit returns before the memo, the own-write record or the index is
  // touched.
  if (auto written = files::atomicCommitFile(manifestPath, *encoded); !written)
    return std::unexpected(DocErrorEnvelope::make(500, "manifest_write_failed", written.error()));
  // These three steps run only after the manifest is on disk, so they never describe a write that
  // did not happen.
  rememberOwnManifestWrite(store, seeded);
  recordOwnWrites(store, writtenPaths(store, manifestPath, manifest));
  rebuildLocalIndex(store);
  return {};
}


namespace {

bool absentOrNull(const json::Object& o, std::string_view key) {
  // A missing key and an explicit null both count as absent; an empty string does not, so it
  // blocks the default.
  const json::Value* v = o.find(key);
  return !v || v->isNull();
}

}  // namespace

void applyImportDefaults(json::Object& metadata, const std::vector<fileInput>& files) {
  if (absentOrNull(metadata, "kind")) {
    // Only a top-level "SKILL.md" matches. "sub/SKILL.md" or "skill.md" leaves kind as "doc".
    bool skill = std::any_of(files.begin(), files.end(), [](const fileInput& f) { return f.relPath == "SKILL.md"; });
    metadata.set("kind", skill ? "skill" : "doc");
  }
  if (absentOrNull(metadata, "visibility")) metadata.set("visibility", "public_catalog");
  if (absentOrNull(metadata, "access_policy")) metadata.set("access_policy", json::makeMap({{"model", "free"}}));
  if (absentOrNull(metadata, "risk_class")) metadata.set("risk_class", "standard");
}

DocErrorEnvelope validationFailure(const DocValidationReport& report) {
  // Only errors are examined; a secret_ or prompt_injection_ warning alone does not make the
  // envelope a 422.
  bool security = std::any_of(report.errors.begin(), report.errors.end(), [](const DocValidationIssue& i) {
    return i.code.starts_with("secret_") || i.code.starts_with("prompt_injection_");
  });
  const std::string note = "Fix all Stage 1 validation or security findings before importing.";
  DocErrorEnvelope e = security ? DocErrorEnvelope::make(422, "security_check_failed", "")
                                : DocErrorEnvelope::make(400, "validation_failed", "");
  // The empty message given to make is replaced by all the error messages joined together.
  e.error = joinIssueMessages(report.errors);
  e.withDetail("errors", issueArray(report.errors)).withDetail("warnings", issueArray(report.warnings));
  e.withHint(security ? DocActionHint::reviewSecurity(note) : DocActionHint::fixManifest(note));
  return e;
}

// Validation scans the primary text; every other file of the package (each
// path once, as it will be stored) and every metadata value pass the same
// rules.
void scanRestOfPackage(DocValidationReport& report, const std::vector<fileInput>& files, size_t primary,
                       const json::Object& metadata) {
  // The primary path is seeded as seen, so the primary file is skipped. Any later file with an
  // already-seen path is skipped too, matching packageOrder, where the first occurrence wins.
  std::set<std::string_view> seen{files[primary].relPath};
  std::vector<DocValidationIssue> issues;
  for (const fileInput& f : files) {
    if (!seen.insert(f.relPath).second) continue;
    for (DocValidationIssue& i : ScanPackageFileSecurity(f.relPath, f.data, mediaTypeForPath(f.relPath)))
      issues.push_back(std::move(i));
  }
  for (DocValidationIssue& i : ScanMetadataSecurity(metadata)) issues.push_back(std::move(i));
  // Severity "error" files an issue under errors; every other severity becomes a warning.
  for (DocValidationIssue& i : issues) (i.severity == "error" ? report.errors : report.warnings).push_back(std::move(i));
  // ok is recomputed over the errors from stage one together with the new ones.
  report.ok = report.errors.empty();
}

json::Object frontmatterValues(std::string_view text) {
  FrontmatterBody body(text);
  std::string_view view = body.view();
  const char* begin = text.data();
  const char* end = begin + text.size();
  // The body is a view into the text when reading it changed nothing (no
  // carriage returns); the block then ends where the body begins.
  if (view.data() != nullptr && view.data() >= begin && view.data() + view.size() == end)
    return ParseYamlFrontmatter(text.substr(0, static_cast<size_t>(view.data() - begin))).values;
  // This full-text parse runs when the body had to be rebuilt (for example CRLF text) or is not a
  // suffix of the text.
  return ParseYamlFrontmatter(text).values;
}

std::string joinIssueMessages(const std::vector<DocValidationIssue>& issues) {
  std::string out;
  // For messages "a" and "b" the result is "a; b"; no issues give an empty string.
  for (size_t i = 0; i < issues.size(); ++i) {
    if (i) out += "; ";
    out += issues[i].message;
  }
  return out;
}

json::Array issueArray(const std::vector<DocValidationIssue>& issues) {
  json::Array a;
  a.reserve(issues.size());
  for (const DocValidationIssue& issue : issues) a.emplace_back(issue.toJson());
  return a;
}

}  // namespace doclib
