// Saving a document the desktop application downloaded from a catalogue.
#include <re2/re2.h>

#include "base/files.h"
#include "base/utf8.h"
#include "doclib/frontmatter/scan.h"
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
#include "doclib/store/semver.h"

namespace doclib {

namespace {

// The stub a server sends in place of a document it will not deliver.
bool isPlaceholder(std::string_view trimmed) {
  // The pattern is built once. It matches a "# " heading line, a blank line and a "Document ID:
  // `...`" line, with nothing but whitespace after it.
  static const RE2 re("^# [^\\n]*\\n\\nDocument ID: `[^`]+`\\s*$");
  // The StringPiece is built from data and size because a trimmed view need not end in a NUL.
  return RE2::FullMatch(re2::StringPiece(trimmed.data(), trimmed.size()), re);
}

std::string textOf(const std::optional<json::Object>& o, std::string_view key) {
  // An absent object gives an empty string, which loses to any other candidate in firstNonEmpty.
  return o ? trimmedString(*o, key) : std::string();
}

std::string firstNonEmpty(std::initializer_list<std::string> candidates) {
  // The order of the candidates is their precedence. When all are empty, the result is "".
  for (const std::string& c : candidates)
    if (!c.empty()) return c;
  return "";
}

// The file name of the stored entry: the last element of the install path,
// unless that could not serve as a package file name.
std::string entryFileName(const json::Object& metadata, const std::string& docId) {
  std::string installPath = asString(metadata.find("install_path"));
  size_t slash = installPath.find_last_of('/');
  // For "guides/setup/intro.md" the name is "intro.md". A path ending in "/" gives an empty name,
  // and so the fallback docId + ".md".
  std::string name = slash == std::string::npos ? installPath : installPath.substr(slash + 1);
  if (name.empty() || !isSafePackageRelPath(name)) return docId + ".md";
  return name;
}

DocValidationIssue certificationWarning(const std::string& docId) {
  // This is a warning, not an error, so it only makes requires_confirm true.
  return DocValidationIssue::warning(
      "missing_vendor_certified", "badges",
      "Downloaded document '" + docId +
          "' does not carry an official/admin certification badge (vendor_certified, admin_certified, or "
          "kelp_verified). Confirm that you trust its source before installing.");
}

}  // namespace

IntakeResult SaveDownloadedDocument(const Store& store, const SaveDownloadInput& req) {
  // The seeding check runs first. Its fingerprint is passed to storeManifest when the manifest is
  // written.
  const std::optional<SeedFingerprint> seeded = ensureSeededOrSkip(store);

  std::string_view trimmed = utf8::trim(req.markdown);
  // The text is refused after trimming, before any scan or hash, when it is empty or only the
  // server's stub.
  if (trimmed.empty() || isPlaceholder(trimmed)) {
    return std::unexpected(DocErrorEnvelope::make(
        422, "placeholder_or_empty_document", "Refusing to store empty or server placeholder document in local library."));
  }

  // Metadata: the catalogue's, then the front matter's; the front matter
  // wins. Its values pass the scan with the text.
  json::Object frontmatter = frontmatterValues(req.markdown);
  json::Object metadata = req.doc ? *req.doc : json::Object::Map();
  // A front matter key overwrites the catalogue's: a catalogue title "A" and a front matter title
  // "B" give "B".
  for (const json::Member& m : frontmatter.members()) metadata.set(m.key, m.value);

  std::vector<DocValidationIssue> errors, warnings;
  for (DocValidationIssue& issue : ScanMarkdownSecurity(req.markdown))
    (issue.severity == "error" ? errors : warnings).push_back(std::move(issue));
  for (DocValidationIssue& issue : ScanMetadataSecurity(metadata))
    (issue.severity == "error" ? errors : warnings).push_back(std::move(issue));
  if (!errors.empty()) {
    // Any error refuses the document, and the warnings found so far are reported beside the
    // errors.
    return std::unexpected(
        DocErrorEnvelope::make(422, "security_check_failed", joinIssueMessages(errors))
            .withDetail("errors", issueArray(errors))
            .withDetail("warnings", issueArray(warnings))
            .withHint(DocActionHint::reviewSecurity("Downloaded document failed Stage 1 security checks and was not stored.")));
  }

  // The hash is taken over the untrimmed markdown, exactly as received.
  const std::string actual = files::sha256Hex(req.markdown);
  std::string expected = utf8::toLower(utf8::trim(req.sha256));
  // The expected value is trimmed, lower-cased and stripped of "sha256:". The lower-casing comes
  // first, so " SHA256:AB12" becomes "ab12".
  if (expected.starts_with("sha256:")) expected.erase(0, 7);
  // An empty expected hash skips the check. A mismatch is a 502 and is marked retryable.
  if (!expected.empty() && expected != actual) {
    return std::unexpected(DocErrorEnvelope::make(502, "sha256_mismatch",
                                                  "Downloaded document SHA-256 mismatch: expected " + expected +
                                                      ", got " + actual + ".")
                               .withRetryable()
                               .withDetail("expected_sha256", expected)
                               .withDetail("actual_sha256", actual));
  }

  // The candidates in order of precedence: doc_id, then id, then the catalogue's doc_id, then the
  // front matter's.
  std::string docId = firstNonEmpty({std::string(utf8::trim(req.doc_id)), std::string(utf8::trim(req.id)),
                                     textOf(req.doc, "doc_id"), trimmedString(frontmatter, "doc_id")});
  if (docId.empty() || !IsValidDocId(docId)) {
    // A well-formed id that is only too long gets its own message; any other bad id gets the
    // generic one.
    std::string message = matchesDocIdPattern(docId) ? docIdTooLongMessage(docId)
                                                     : "Invalid doc_id '" + docId + "' in downloaded document bundle.";
    return std::unexpected(DocErrorEnvelope::make(400, "invalid_doc_id", std::move(message)));
  }
  std::string version = firstNonEmpty(
      {std::string(utf8::trim(req.version)), textOf(req.doc, "version"), trimmedString(frontmatter, "version")});
  // A missing or invalid version becomes 1.0.0 without a warning.
  if (!IsValidSemver(version)) version = "1.0.0";
  // The chosen id and version are written back, so they override whatever the metadata held.
  metadata.set("doc_id", docId);
  metadata.set("version", version);
  // rel_path replaces install_path only when it is non-empty and passes the path check. Otherwise
  // the catalogue's or the front matter's value stays.
  if (std::string_view rel = utf8::trim(req.rel_path); !rel.empty() && IsSafeLibraryInstallPath(rel))
    metadata.set("install_path", std::string(rel));

  auto chosenPath = manifestPathFor(store, docId, "Unsafe destination for downloaded doc '" + docId + "'.");
  // An unsafe destination is refused with the envelope from manifestPathFor.
  if (!chosenPath) return std::unexpected(std::move(chosenPath.error()));
  const std::string& manifestPath = *chosenPath;

  json::Object answer = json::Object::Map();
  answer.set("ok", true);
  std::optional<LocalDocManifest> existing = readManifestOnly(manifestPath);
  if (existing) {
    answer.set("existing_doc", existingDocSummary(*existing));
    // An older download leaves the stored document in place: 1.1.0 against a stored 1.2.0 returns
    // the existing manifest, skipped and requires_confirm, even on a dry run. An equal or newer
    // version goes on, with an override warning.
    if (CompareSemver(version, existing->version) < 0) {
      warnings.push_back(DocValidationIssue::warning(
          "skipped_older_download", "version",
          "Kept newer existing document '" + docId + "' (v" + existing->version + ") instead of older download (v" +
              version + ")."));
      answer.set("manifest", existing->toJson());
      answer.set("stored_at", manifestPath);
      answer.set("skipped", true);
      answer.set("requires_confirm", true);
      if (req.dry_run) answer.set("dry_run", true);
      answer.set("warnings", issueArray(warnings));
      return answer;
    }
    warnings.push_back(DocValidationIssue::warning(
        "overriding_existing_doc", "doc_id",
        "Document '" + docId + "' already exists (" + existing->source + " v" + existing->version +
            "); downloaded version will replace the active manifest."));
  }

  // The name is taken after install_path may have been set from rel_path above, so rel_path
  // decides it.
  const std::string fileName = entryFileName(metadata, docId);
  const int64_t threshold = chunkThresholdOr(req.chunk_threshold_bytes);
  DocFileEntry entry = computeFileEntryMemory(fileName, req.markdown, "text/markdown", threshold);
  DocOrigin origin;
  origin.download_server_url = std::string(utf8::trim(req.server_url));
  origin.downloaded_at = nowRfc3339Utc();
  // The preview is built before any write. It serves the badge check, the dry-run answer and the
  // stored manifest.
  LocalDocManifest preview = buildNormalizedManifest(metadata, req.markdown, {entry}, "downloaded", origin).manifest;
  if (!hasCertifiedBadge(preview.badges)) warnings.push_back(certificationWarning(docId));
  // Any warning, the missing certification included, asks the caller to confirm.
  answer.set("requires_confirm", !warnings.empty());
  if (!warnings.empty()) answer.set("warnings", issueArray(warnings));

  // A dry run returns before the sweep and the writes, so the store is left untouched.
  if (req.dry_run) {
    answer.set("dry_run", true);
    answer.set("preview_manifest", preview.toJson());
    return answer;
  }

  sweepStaleTemporaryFiles(store);
  // Blobs are written before the manifest that names them; a failure here stops before any
  // manifest is stored.
  if (auto written = writeEntryBlobs(store, entry, req.markdown); !written)
    return std::unexpected(DocErrorEnvelope::make(500, "blob_write_failed", written.error()));
  LocalDocManifest stored = std::move(preview);
  // The stamp reuses downloaded_at from the preview, so both carry the same time.
  restamp(stored, metadata, stored.origin.downloaded_at);
  if (auto written = storeManifest(store, manifestPath, stored, seeded); !written)
    return std::unexpected(std::move(written.error()));
  answer.set("manifest", stored.toJson());
  answer.set("stored_at", manifestPath);
  return answer;
}

}  // namespace doclib
