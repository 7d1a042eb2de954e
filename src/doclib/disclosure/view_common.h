// What the disclosure views share: their result type and a few answer parts.
#pragma once

#include <expected>
#include <string_view>

#include "base/json.h"
#include "doclib/frontmatter/doc_error.h"
#include "doclib/store/manifest.h"

namespace doclib {

// An answer object (a map whose "ok" is true) or the failure.
using ViewResult = std::expected<json::Object, DocErrorEnvelope>;

inline constexpr std::string_view kLibrarySchemaVersion = "kelp.doc-library.v1";

// One {type, id, href} object per guide relation, in manifest order; the
// href is the target's outline path whether or not the target exists.
json::Array relatedLinks(const LocalDocManifest& manifest);

// Appends the members that list items and index nodes both open with, from
// "id" to "badges", in that order.
void addSummaryHead(json::Object& record, const LocalDocManifest& manifest);

// The invalid-cursor failure of the paged views.
DocErrorEnvelope invalidItemCursor(std::string_view cursor);

}  // namespace doclib
