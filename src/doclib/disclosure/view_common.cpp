/*
 * Builds the parts that the disclosure views share: one link object per manifest guide relation,
 * the 400 invalid-cursor error, and the leading members common to list items and index nodes.
 */
#include "doclib/disclosure/view_common.h"

#include "doclib/disclosure/hrefs.h"

namespace doclib {

json::Array relatedLinks(const LocalDocManifest& manifest) {
  json::Array related;
  for (const DocGuideRelation& r : manifest.guide.relations) {
    // A map rather than a record, so the keys print sorted (href, id, type) whatever the order
    // written here.
    related.emplace_back(json::makeMap(
        {{"type", r.type}, {"id", r.target_id}, {"href", outlineHref(r.target_id)}}));
  }
  return related;
}

// Status 400, not retryable, with no details or hint; the cursor is echoed verbatim inside quotes
// in the message.
DocErrorEnvelope invalidItemCursor(std::string_view cursor) {
  return DocErrorEnvelope::make(
      400, "invalid_cursor",
      "Invalid cursor '" + std::string(cursor) + "'. Expected i_<non-negative-integer>.");
}

void addSummaryHead(json::Object& o, const LocalDocManifest& m) {
  // "id" and "doc_id" carry the same value, so readers of either key get the document id.
  o.add("id", m.doc_id);
  o.add("doc_id", m.doc_id);
  o.add("kind", m.kind);
  o.add("version", m.version);
  o.add("title", m.title);
  o.add("summary", m.summary);
  o.add("catalog", m.catalog);
  o.add("groups", json::stringArray(m.groups));
  o.add("tags", json::stringArray(m.tags));
  o.add("personas", json::stringArray(m.targeting.personas));
  o.add("source", m.source);
  o.add("lifecycle_status", m.lifecycle_status);
  o.add("badges", json::stringArray(m.badges));
}

}  // namespace doclib
