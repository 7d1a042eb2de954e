// Pieces shared by import and save-download.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "doclib/frontmatter/doc_error.h"
#include "doclib/frontmatter/scan.h"
#include "doclib/frontmatter/validate.h"
#include "doclib/intake/package.h"
#include "doclib/store/blobs.h"
#include "doclib/store/manifest.h"
#include "doclib/store/seed_memo.h"
#include "doclib/store/store.h"

namespace doclib {

// The chunk size asked for, or the default when it is 0 or less.
inline int64_t chunkThresholdOr(int64_t asked) { return asked > 0 ? asked : kDefaultChunkThreshold; }

// The manifest path of docId, or the envelope that refuses it: 500
// data_dir_unavailable when the store has no data directory, 400
// unsafe_doc_id with unsafeMessage when the name is not acceptable.
std::expected<std::string, DocErrorEnvelope> manifestPathFor(const Store& store, const std::string& docId,
                                                             std::string unsafeMessage);

// What an answer says about the document an intake replaces: its doc_id,
// version, title, source, badges and updated_at.
json::Object existingDocSummary(const LocalDocManifest& manifest);

// Writes the blobs an entry computed by computeFileEntryMemory names (the
// whole file and its chunks) from the same bytes, without hashing them
// again. Intact blobs already stored are left untouched and damaged ones
// replaced; blobs written before a failure stay.
std::expected<void, std::string> writeEntryBlobs(const Store& store, const DocFileEntry& entry,
                                                 std::string_view bytes);

// Turns a preview manifest into the one stored after the writes: the given
// origin timestamp, and the default updated_at, are taken anew and the
// manifest sealed again. Equal to building it again, without reading the
// text a second time.
void restamp(LocalDocManifest& manifest, const json::Object& metadata, std::string& originTimestamp);

// The last step of a stored intake: the manifest written in place of any
// older one, then the local index rebuilt and the seeding check's memo
// brought up to date (`seeded`: what ensureSeededOrSkip answered as the
// intake began). Answers the envelope of a failure.
std::expected<void, DocErrorEnvelope> storeManifest(const Store& store, const std::string& manifestPath,
                                                    const LocalDocManifest& manifest,
                                                    const std::optional<SeedFingerprint>& seeded);

// The values of a text's front matter, reading only the front-matter block
// where that can be told apart (ParseYamlFrontmatter would also copy out the
// whole body, which for a large document is a large copy for nothing).
json::Object frontmatterValues(std::string_view text);

// The defaults an import gives metadata that lacks them: kind ("skill" for
// a package with SKILL.md, else "doc"), visibility, access policy and risk
// class.
void applyImportDefaults(json::Object& metadata, const std::vector<fileInput>& files);

// Adds the safety scan of every package file but the primary one (each path
// once) and of every metadata value to the report.
void scanRestOfPackage(DocValidationReport& report, const std::vector<fileInput>& files, size_t primary,
                       const json::Object& metadata);

// The envelope that refuses a document whose report is not ok: 422
// security_check_failed when a finding is a secret or an injection, else
// 400 validation_failed.
DocErrorEnvelope validationFailure(const DocValidationReport& report);

// The messages of the issues joined by "; ".
std::string joinIssueMessages(const std::vector<DocValidationIssue>& issues);

json::Array issueArray(const std::vector<DocValidationIssue>& issues);

}  // namespace doclib
