// The L2 outline and manifest views.
#include "doclib/disclosure/document_views.h"
#include "doclib/disclosure/hrefs.h"
#include "doclib/frontmatter/outline.h"
#include "doclib/store/catalogue.h"

namespace doclib {

namespace {

// Both views return this 404 when a document is absent; it carries the id as a detail and a hint
// that points to the index map.
DocErrorEnvelope documentNotFound(std::string_view docId) {
  return DocErrorEnvelope::make(404, "document_not_found",
                                "Document '" + std::string(docId) +
                                    "' was not found in the local document library.")
      .withDetail("doc_id", std::string(docId))
      .withHint(DocActionHint::lookupIndexMap());
}

// Lists only the metadata the manifest holds for each file; no file is read here.
json::Array fileSummaries(const LocalDocManifest& m) {
  json::Array files;
  for (const DocFileEntry& f : m.files) {
    files.emplace_back(json::makeMap(
        {{"rel_path", f.rel_path}, {"media_type", f.media_type}, {"size", f.size}, {"digest", f.digest}}));
  }
  return files;
}

}  // namespace

// Loads the manifest and the primary body together; an unknown id yields the 404 rather than an
// empty outline.
ViewResult GetDocOutline(const Store& store, std::string_view docId) {
  std::optional<LoadedLibraryDocument> doc = GetLibraryDocument(store, docId);
  if (!doc) return std::unexpected(documentNotFound(docId));
  const LocalDocManifest& m = doc->Manifest;
  // The catalogue already split the front matter off; outline that body.
  MarkdownOutline outline = ParseMarkdownOutlineOfBody(std::move(doc->PrimaryBody), m.doc_id);

  json::Array sections;
  sections.reserve(outline.sections.size());
  for (const DocOutlineSection& s : outline.sections) sections.emplace_back(s.toJson());

  json::Object answer = json::Object::Map();
  answer.set("ok", true);
  answer.set("level", "L2");
  // id and doc_id both carry the document id.
  answer.set("id", m.doc_id);
  answer.set("doc_id", m.doc_id);
  answer.set("kind", m.kind);
  answer.set("version", m.version);
  answer.set("title", m.title);
  answer.set("summary", m.summary);
  answer.set("source", m.source);
  answer.set("lifecycle_status", m.lifecycle_status);
  answer.set("badges", json::stringArray(m.badges));
  answer.set("risk_class", m.risk_class);
  answer.set("etag", m.etag);
  // total_bytes, token_estimate and section_count come from the outline just parsed from the body,
  // not from figures stored in the manifest.
  answer.set("total_bytes", outline.total_bytes);
  answer.set("token_estimate", outline.token_estimate);
  answer.set("section_count", static_cast<int64_t>(outline.sections.size()));
  answer.set("guide", m.guide.toJson());
  answer.set("targeting", m.targeting.toJson());
  answer.set("files", fileSummaries(m));
  answer.set("sections", std::move(sections));
  // Links up to the index map and across to the manifest and to related documents.
  answer.set("nav", json::makeMap({{"self", outlineHref(m.doc_id)},
                                   {"up", kIndexMapPath},
                                   {"manifest", manifestHref(m.doc_id)},
                                   {"related", relatedLinks(m)}}));
  return answer;
}

// Needs only the manifest, not the body, so it uses GetLibraryManifest; an absent document gets
// the same 404.
ViewResult GetDocManifest(const Store& store, std::string_view docId) {
  std::optional<LocalDocManifest> m = GetLibraryManifest(store, docId);
  if (!m) return std::unexpected(documentNotFound(docId));
  return json::makeMap({{"ok", true},
                        {"level", "L2"},
                        {"manifest", m->toJson()},
                        {"nav", json::makeMap({{"up", kIndexMapPath},
                                               {"self", manifestHref(m->doc_id)},
                                               {"outline", outlineHref(m->doc_id)}})}});
}

}  // namespace doclib
