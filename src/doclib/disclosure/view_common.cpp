#include "doclib/disclosure/view_common.h"

#include "doclib/disclosure/hrefs.h"

namespace doclib {

json::Array relatedLinks(const LocalDocManifest& manifest) {
  json::Array related;
  for (const DocGuideRelation& r : manifest.guide.relations) {
    related.emplace_back(json::makeMap(
        {{"type", r.type}, {"id", r.target_id}, {"href", outlineHref(r.target_id)}}));
  }
  return related;
}

DocErrorEnvelope invalidItemCursor(std::string_view cursor) {
  return DocErrorEnvelope::make(
      400, "invalid_cursor",
      "Invalid cursor '" + std::string(cursor) + "'. Expected i_<non-negative-integer>.");
}

}  // namespace doclib
