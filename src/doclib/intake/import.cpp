// Import of a directory package, a single file or inline Markdown.
#include <algorithm>
#include <set>

#include "base/utf8.h"
#include "doclib/frontmatter/validate.h"
#include "doclib/frontmatter/values.h"
#include "doclib/frontmatter/yaml.h"
#include "doclib/intake/intake.h"
#include "doclib/intake/intake_common.h"
#include "doclib/intake/leftovers.h"
#include "doclib/store/blobs.h"
#include "doclib/store/catalogue.h"
#include "doclib/store/clock.h"
#include "doclib/store/manifest.h"
#include "doclib/store/seed.h"

#include "base/files.h"

namespace doclib {

namespace {

// A path of only whitespace counts as blank, so it selects no import source.
bool isBlank(std::string_view s) { return utf8::trim(s).empty(); }

DocErrorEnvelope badRequest(std::string code, std::string message) {
  return DocErrorEnvelope::make(400, std::move(code), std::move(message));
}

// The package as chosen from the request, before extra files.
struct Package {
  // Each entry pairs a package-relative path with its bytes.
  std::vector<fileInput> files;
  // An index into files. The single-file and inline cases push one file and keep 0.
  size_t primary = 0;
  // Recorded as imported_from in the manifest origin; it is "inline" for Markdown given in the
  // request.
  std::string originPath;
  // Set only by a directory package. It is merged first, so front matter and request metadata
  // override it.
  std::optional<json::Object> packageMetadata;
};

// Passes on readDirectoryPackage's envelope unchanged, or moves its files, primary index, absolute
// path and metadata into a Package.
std::expected<Package, DocErrorEnvelope> fromDirectory(const std::string& dirPath) {
  auto dir = readDirectoryPackage(dirPath);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return Package{std::move(dir->files), dir->primary, std::move(dir->absPath), std::move(dir->packageMetadata)};
}

std::expected<Package, DocErrorEnvelope> fromFile(const std::string& filePath) {
  // The absolute form is what is checked, read and recorded. Error messages keep the path as the
  // caller wrote it.
  auto abs = files::absolutePath(filePath);
  if (!abs) return std::unexpected(badRequest("invalid_import_path", abs.error()));
  // Only a regular file passes here. A directory named as file_path was already sent to
  // fromDirectory by choosePackage.
  if (examinePath(*abs) != PathKind::kRegular) {
    return std::unexpected(
        badRequest("invalid_import_path", "Import file '" + filePath + "' does not exist or is a symbolic link."));
  }
  // The stored name is the last component, so "/tmp/notes/a.md" gives "a.md".
  std::string name = abs->substr(abs->find_last_of('/') + 1);
  auto data = readRegularFileNoFollow(*abs);
  // A non-negative oversize marks a size refusal, which gets the document-too-large envelope with
  // that size instead of invalid_import_path.
  if (!data && data.error().oversize >= 0)
    return std::unexpected(documentTooLarge(name, data.error().oversize, kMaxDocumentBytes));
  if (!data) return std::unexpected(badRequest("invalid_import_path", data.error().message));
  Package pkg;
  pkg.files.push_back({std::move(name), std::move(*data)});
  pkg.originPath = std::move(*abs);
  return pkg;
}

std::expected<Package, DocErrorEnvelope> choosePackage(const ImportDocumentOptions& req) {
  std::string dirPath = req.dir_path;
  // A failed absolutePath here is ignored, which leaves fromFile to report it.
  if (isBlank(dirPath) && !isBlank(req.file_path)) {
    // A directory named as the file is imported as a package.
    if (auto abs = files::absolutePath(req.file_path); abs && examinePath(*abs) == PathKind::kDirectory) dirPath = *abs;
  }
  // The precedence is dir_path, then file_path, then markdown. Any extra sources given alongside
  // are not read.
  if (!isBlank(dirPath)) return fromDirectory(dirPath);
  if (!isBlank(req.file_path)) return fromFile(req.file_path);
  // Only an absent markdown is refused; an empty Markdown string is still imported.
  if (!req.markdown) {
    return std::unexpected(
        badRequest("missing_import_source", "Provide file_path, dir_path, or markdown to import a document."));
  }
  // doc_id "guide" gives the file "guide.md"; no doc_id gives "document.md".
  std::string name = req.metadata ? trimmedString(*req.metadata, "doc_id") : std::string();
  Package pkg;
  pkg.files.push_back({(name.empty() ? std::string("document") : name) + ".md", *req.markdown});
  pkg.originPath = "inline";
  return pkg;
}

// Files given inline are in memory already; the limit holds for the whole
// document all the same.
std::optional<DocErrorEnvelope> checkPackageSize(const std::vector<fileInput>& files) {
  // The function returns at the first file that pushes the running sum past the limit, naming that
  // file with the sum so far. With a 10-byte limit, files of 6 and 6 bytes fail at the second,
  // with 12. Duplicate paths still count here, before packageOrder drops them.
  int64_t total = 0;
  for (const fileInput& f : files) {
    total += static_cast<int64_t>(f.data.size());
    if (total > kMaxDocumentBytes) return documentTooLarge(f.relPath, total, kMaxDocumentBytes);
  }
  return std::nullopt;
}

void mergeInto(json::Object& target, const json::Object& source) {
  // This is a shallow merge: each top-level key of source replaces target's value whole, and
  // nested objects are not combined.
  for (const json::Member& m : source.members()) target.set(m.key, m.value);
}

// Drops repeated paths (the first stays), then orders the package: the
// primary file, then Markdown files, then the rest, each by path.
std::vector<fileInput> packageOrder(std::vector<fileInput> files, const std::string& primaryPath) {
  std::vector<fileInput> unique;
  std::set<std::string> taken;
  unique.reserve(files.size());
  for (fileInput& f : files)
    if (taken.insert(f.relPath).second) unique.push_back(std::move(f));
  // With primary "README.md", "README.md" ranks 0, "b.md" ranks 1 and "a.png" ranks 2. The ".md"
  // test is case-sensitive.
  auto rank = [&](const fileInput& f) { return f.relPath == primaryPath ? 0 : f.relPath.ends_with(".md") ? 1 : 2; };
  // [z.png, b.md, README.md, a.md] becomes README.md, a.md, b.md, z.png.
  std::stable_sort(unique.begin(), unique.end(), [&](const fileInput& a, const fileInput& b) {
    int ra = rank(a), rb = rank(b);
    return ra != rb ? ra < rb : a.relPath < b.relPath;
  });
  return unique;
}

}  // namespace

// Classifies the path, then fills exactly one of dir_path or file_path with the absolute path, so
// that choosePackage takes that branch. Metadata, extra files and chunk threshold stay at their
// defaults.
IntakeResult ImportLocalDocumentPath(const Store& store, const std::string& path, bool overwrite, bool dryRun) {
  if (isBlank(path)) {
    return std::unexpected(badRequest("missing_import_source", "Provide file_path or dir_path to import a document."));
  }
  auto abs = files::absolutePath(path);
  if (!abs) return std::unexpected(badRequest("invalid_import_path", abs.error()));
  PathKind kind = examinePath(*abs);
  // Every kind other than missing or symlink goes on; fromFile still insists on a regular file.
  if (kind == PathKind::kMissing || kind == PathKind::kSymlink) {
    return std::unexpected(
        badRequest("invalid_import_path", "Import path '" + path + "' does not exist or is a symbolic link."));
  }
  ImportDocumentOptions req;
  (kind == PathKind::kDirectory ? req.dir_path : req.file_path) = *abs;
  req.overwrite = overwrite;
  req.dry_run = dryRun;
  return ImportLocalDocumentOptions(store, req);
}

IntakeResult ImportLocalDocumentOptions(const Store& store, const ImportDocumentOptions& req) {
  // Taken before anything is read, and handed to storeManifest at the end.
  const std::optional<SeedFingerprint> seeded = ensureSeededOrSkip(store);

  auto chosen = choosePackage(req);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  Package& pkg = *chosen;
  for (const ImportExtraFile& extra : req.files) {
    // Safety is judged on the rel_path as given, but the trimmed form is what gets stored.
    if (!isSafePackageRelPath(extra.rel_path)) {
      return std::unexpected(badRequest("unsafe_rel_path", "Unsafe package file rel_path '" + extra.rel_path + "'."));
    }
    pkg.files.push_back({std::string(utf8::trim(extra.rel_path)), extra.content});
  }
  // Runs after the extras are appended, so they count toward the limit.
  if (auto tooLarge = checkPackageSize(pkg.files)) return std::unexpected(std::move(*tooLarge));
  // Copied now, because pkg.files is moved into packageOrder later.
  const std::string primaryPath = pkg.files[pkg.primary].relPath;

  // Metadata: kelp-doc.json, then front matter, then the request; later wins.
  json::Object metadata = json::Object::Map();
  if (pkg.packageMetadata) mergeInto(metadata, *pkg.packageMetadata);
  mergeInto(metadata, frontmatterValues(pkg.files[pkg.primary].data));
  if (req.metadata) mergeInto(metadata, *req.metadata);
  // Defaults fill only keys that all three sources left absent or null.
  applyImportDefaults(metadata, pkg.files);

  // The outline the checks make is the one the manifest needs: a large
  // document is parsed once.
  MarkdownOutline outline;
  // The outline filled here is later moved into the manifest builder and must not be used after
  // that.
  DocValidationReport report =
      ValidateDocumentStage1(metadata, pkg.files[pkg.primary].data, true, false, &outline);
  // Adds scans of the other files and of the merged metadata, and recomputes report.ok.
  scanRestOfPackage(report, pkg.files, pkg.primary, metadata);
  if (!report.ok) return std::unexpected(validationFailure(report));

  std::string docId = trimmedString(metadata, "doc_id");
  if (docId.empty()) docId = trimmedString(metadata, "id");
  auto chosenPath = manifestPathFor(store, docId, "Refusing to write manifest for unsafe doc_id '" + docId + "'.");
  if (!chosenPath) return std::unexpected(std::move(chosenPath.error()));
  const std::string& manifestPath = *chosenPath;

  std::optional<LocalDocManifest> existing = readManifestOnly(manifestPath);
  if (existing) {
    std::string version = trimmedString(metadata, "version");
    // Stored 1.2.0 with imported 1.2.0 is refused, while 1.3.0 goes on. Overwrite and dry run both
    // skip the refusal.
    if (!req.overwrite && !req.dry_run && version == existing->version) {
      return std::unexpected(
          DocErrorEnvelope::make(409, "version_already_exists",
                                 "Document '" + docId + "@" + existing->version +
                                     "' already exists in the local library. Bump version or pass --overwrite.")
              .withDetail("doc_id", docId)
              .withDetail("existing_version", existing->version)
              .withDetail("existing_doc", existingDocSummary(*existing)));
    }
    // Every import that replaces a stored document gets this warning, which alone makes
    // requires_confirm true.
    report.warnings.push_back(DocValidationIssue::warning(
        "overriding_existing_doc", "doc_id",
        "Document '" + docId + "' already exists (" + existing->source + " v" + existing->version +
            "); local import will replace the active version."));
  }

  // pkg.files is moved-from after this. The write loop pairs ordered[i] with
  // preview.manifest.files[i] by index.
  std::vector<fileInput> ordered = packageOrder(std::move(pkg.files), primaryPath);
  const int64_t threshold = chunkThresholdOr(req.chunk_threshold_bytes);
  std::vector<DocFileEntry> entries;
  entries.reserve(ordered.size());
  for (const fileInput& f : ordered) {
    // The check is repeated on every path, including directory files and the single file's name,
    // not only the extras.
    if (!isSafePackageRelPath(f.relPath))
      return std::unexpected(badRequest("unsafe_rel_path", "Unsafe file path '" + f.relPath + "'."));
    // Digests and chunks are computed in memory only; no blob is written until after the dry-run
    // return.
    entries.push_back(computeFileEntryMemory(f.relPath, f.data, mediaTypeForPath(f.relPath), threshold));
  }

  DocOrigin origin;
  origin.imported_from = pkg.originPath;
  origin.imported_at = nowRfc3339Utc();
  NormalizedManifest preview =
      buildNormalizedManifestWithOutline(metadata, std::move(outline), std::move(entries), "imported", origin);
  // Only the manifest is used from here on, so the body's memory is released before the blob
  // writes.
  preview.body.clear();
  preview.body.shrink_to_fit();

  if (!hasCertifiedBadge(preview.manifest.badges)) {
    report.warnings.push_back(DocValidationIssue::warning(
        "missing_vendor_certified", "badges",
        "Document '" + docId +
            "' does not carry an official/admin certification badge (vendor_certified, admin_certified, or "
            "kelp_verified). Confirm that you trust its source before installing."));
  }
  // Validation warnings count as well as the two added here.
  const bool requiresConfirm = !report.warnings.empty();

  json::Object answer = json::Object::Map();
  answer.set("ok", true);
  answer.set("requires_confirm", requiresConfirm);
  if (existing) answer.set("existing_doc", existingDocSummary(*existing));
  // A dry run returns before any write. Its preview carries preview timestamps and no stored_at.
  if (req.dry_run) {
    answer.set("dry_run", true);
    answer.set("preview_manifest", preview.manifest.toJson());
    answer.set("validation", report.toJson());
    return answer;
  }

  sweepStaleTemporaryFiles(store);
  // All blobs are written before the manifest, so a failure leaves no new manifest naming missing
  // blobs, though earlier blobs stay.
  for (size_t i = 0; i < ordered.size(); ++i) {
    if (auto written = writeEntryBlobs(store, preview.manifest.files[i], ordered[i].data); !written)
      return std::unexpected(DocErrorEnvelope::make(500, "blob_write_failed", written.error()));
  }
  LocalDocManifest stored = std::move(preview.manifest);
  // The imported_at and default updated_at are taken again at store time, and the manifest is
  // resealed.
  restamp(stored, metadata, stored.origin.imported_at);
  if (auto written = storeManifest(store, manifestPath, stored, seeded); !written)
    return std::unexpected(std::move(written.error()));
  answer.set("manifest", stored.toJson());
  answer.set("validation", report.toJson());
  answer.set("stored_at", manifestPath);
  return answer;
}

}  // namespace doclib
