// The normalised document manifest: the only record the read side consults.
// Members are written in declared order; those marked "omitted when empty"
// are left out when they hold "", an empty list or nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "doclib/frontmatter/outline.h"
#include "doclib/store/blobs.h"

namespace doclib {

inline constexpr std::string_view kManifestSchemaVersion = "kelp.doc.v1";

// model, sku_id (omitted when absent), price_cents (omitted when absent),
// currency, upgrade_policy (both omitted when empty).
struct DocAccessPolicy {
  std::string model;
  std::optional<json::Value> sku_id;  // kept exactly as the metadata gave it
  std::optional<int64_t> price_cents;
  std::string currency;
  std::string upgrade_policy;

  json::Object toJson() const;
  bool operator==(const DocAccessPolicy&) const = default;
};

// dt_compatible, usb_vid_pid (both omitted when empty).
struct DocHardwareSignals {
  std::vector<std::string> dt_compatible;
  std::vector<std::string> usb_vid_pid;

  json::Object toJson() const;
  bool operator==(const DocHardwareSignals&) const = default;
};

// personas, project_types (always); boards, soc_families, stacks, modules
// (omitted when empty); hardware_signals (omitted when absent).
struct DocTargeting {
  std::vector<std::string> personas;
  std::vector<std::string> project_types;
  std::vector<std::string> boards;
  std::vector<std::string> soc_families;
  std::vector<std::string> stacks;
  std::vector<std::string> modules;
  std::optional<DocHardwareSignals> hardware_signals;

  json::Object toJson() const;
  bool operator==(const DocTargeting&) const = default;
};

// type, target_id (always).
struct DocGuideRelation {
  std::string type;
  std::string target_id;

  json::Object toJson() const;
  bool operator==(const DocGuideRelation&) const = default;
};

// when_to_use, when_not_to_use, prerequisites, concepts, relations (always).
struct DocGuideMetadata {
  std::string when_to_use;
  std::string when_not_to_use;
  std::vector<std::string> prerequisites;
  std::vector<std::string> concepts;
  std::vector<DocGuideRelation> relations;

  json::Object toJson() const;
  bool operator==(const DocGuideMetadata&) const = default;
};

// Provenance; every member omitted when empty.
struct DocOrigin {
  std::string repo_source_file;     // seeding
  std::string imported_from;        // import
  std::string imported_at;          // import
  std::string download_server_url;  // save-download
  std::string downloaded_at;        // save-download

  json::Object toJson() const;
  bool operator==(const DocOrigin&) const = default;
};

struct LocalDocManifest {
  std::string schema_version;
  std::string id;
  std::string doc_id;
  std::string version;
  std::string kind;
  std::string title;
  std::string summary;
  std::string catalog;
  std::vector<std::string> groups;
  std::vector<std::string> tags;
  std::string visibility;
  DocAccessPolicy access_policy;
  DocTargeting targeting;
  DocGuideMetadata guide;
  std::string risk_class;
  std::vector<std::string> requested_certifications;  // omitted when empty
  std::string lifecycle_status;
  std::vector<std::string> badges;
  std::string install_path;
  std::string source;  // "bundled", "imported" or "downloaded"
  DocOrigin origin;
  int64_t total_bytes = 0;
  int64_t token_estimate = 0;
  int64_t section_count = 0;
  std::vector<DocFileEntry> files;  // the primary Markdown file first
  std::string updated_at;
  std::string manifest_digest;  // omitted when empty
  std::string etag;             // omitted when empty

  // The record in declared member order.
  json::Object toJson() const;
  json::Value toValue() const { return json::Value(toJson()); }
  bool operator==(const LocalDocManifest&) const = default;
};

// Reads a manifest from decoded JSON. Unknown members are ignored, missing
// or null ones stay empty; a member of the wrong type is an error.
std::expected<LocalDocManifest, std::string> manifestFromJson(const json::Value& value);

// The manifest's indented JSON file text (final line feed); an error when a
// value in it cannot be written as JSON.
std::expected<std::string, std::string> encodeManifestFile(const LocalDocManifest& manifest);

// The compact text the digest is taken over: the manifest without
// manifest_digest, etag and updated_at, keys sorted at every level; an error
// when a value in it cannot be written as JSON.
std::expected<std::string, std::string> manifestCanonicalForm(const LocalDocManifest& manifest);

struct NormalizedManifest {
  LocalDocManifest manifest;
  std::string body;  // the Markdown text without its front matter
};

// Turns loosely structured metadata, the primary file's complete text and
// the stored file entries into a manifest with every field settled, its
// manifest_digest and etag included. Never fails; the caller has checked
// the document id.
NormalizedManifest buildNormalizedManifest(const json::Object& metadata, std::string_view markdown,
                                           std::vector<DocFileEntry> files, std::string source,
                                           DocOrigin origin);

// Sets manifest_digest and etag from the manifest's other fields; for a
// manifest changed after it was built.
void sealManifest(LocalDocManifest& manifest);

// The same with the outline of markdown parsed already (for the manifest's
// document id).
NormalizedManifest buildNormalizedManifestWithOutline(const json::Object& metadata, MarkdownOutline outline,
                                                      std::vector<DocFileEntry> files, std::string source,
                                                      DocOrigin origin);

// The rules buildNormalizedManifest is made of (exposed for tests and for
// intake, which shares hasCertifiedBadge).
std::vector<std::string> normalizePersonas(const json::Value* value, std::vector<std::string> fallback);
std::vector<std::string> inferPersonasFromLegacy(const json::Object& metadata);
std::string inferAccessModelFromLegacy(const json::Object& metadata);
std::vector<DocGuideRelation> normalizeRelations(const json::Value* value);
bool hasCertifiedBadge(const std::vector<std::string>& badges);

}  // namespace doclib
