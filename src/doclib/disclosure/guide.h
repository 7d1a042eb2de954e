// L0: the guide to the disclosure ladder and the index map of the library.
#pragma once

#include "base/json.h"
#include "doclib/disclosure/filter.h"
#include "doclib/disclosure/view_common.h"
#include "doclib/store/store.h"

namespace doclib {

// Which call to make at each level; never fails.
json::Object GetDocLibraryGuide(const Store& store);

// The map of the whole library without bodies: start-here documents, task
// routes, the concept index and one node per matched document, paged by
// byte budget. Fails only on a malformed cursor.
ViewResult GetDocIndexMap(const Store& store, const DocQueryFilter& filter);

}  // namespace doclib
