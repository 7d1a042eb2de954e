// The local index file index.json, which summarises every manifest.
#pragma once

#include <string_view>

#include "doclib/store/store.h"

namespace doclib {

inline constexpr std::string_view kIndexSchemaVersion = "kelp.doc-library-index.v1";

// Rewrites index.json from the manifest directory. Best effort: failures
// leave the previous index.
void rebuildLocalIndex(const Store& store);

}  // namespace doclib
