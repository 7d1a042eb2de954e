// L2 and L3: one document's outline or manifest, and byte-budgeted slices
// of its text.
#pragma once

#include <cstdint>
#include <string_view>

#include "doclib/disclosure/view_common.h"
#include "doclib/store/store.h"

namespace doclib {

// The heading table of contents of the primary file with byte ranges and
// token estimates, plus metadata, files and related documents.
ViewResult GetDocOutline(const Store& store, std::string_view docId);

// The stored manifest record.
ViewResult GetDocManifest(const Store& store, std::string_view docId);

// At most a budget of bytes of one section (or of the whole file when
// sectionId is blank) from the byte cursor on, with the next cursor when
// more follows. relPath selects a file (blank: the primary one).
ViewResult GetDocContent(const Store& store, std::string_view docId, std::string_view sectionId,
                         std::string_view relPath, std::string_view cursor, int64_t maxBytes);

}  // namespace doclib
