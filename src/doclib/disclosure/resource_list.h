// L1: the filtered, paged list of compact document summaries.
#pragma once

#include "doclib/disclosure/filter.h"
#include "doclib/disclosure/view_common.h"
#include "doclib/store/store.h"

namespace doclib {

// Documents passing the filter, by doc id, paged by Limit (default 50, at
// most 200) and by the byte budget. Fails only on a malformed cursor.
ViewResult ListDocResources(const Store& store, const DocQueryFilter& filter);

}  // namespace doclib
