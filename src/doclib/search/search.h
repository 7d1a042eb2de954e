// L1 search: the sections of the library that best answer a few words,
// ranked, scoped like the resource list and paged by count and byte budget.
#pragma once

#include <string_view>

#include "doclib/disclosure/filter.h"
#include "doclib/disclosure/view_common.h"
#include "doclib/store/store.h"

namespace doclib {

inline constexpr std::string_view kSearchPath = "/api/doc-library/search";

// Hits for the query text, best first, of documents passing the filter (its
// Q and Intent are not used). Limit defaults to 10 hits, at most 100.
// Envelopes: empty_query (400) for a blank query, invalid_cursor (400).
ViewResult SearchLibrary(const Store& store, const DocQueryFilter& filter, std::string_view query);

// Brings the search index in the derived index up to date with the library
// as it is now, and remembers that state: called after our own writes, so
// that the next search finds the index in sync instead of paying for the
// update. Best effort.
void RefreshSearchIndex(const Store& store);

}  // namespace doclib
