// The local index file index.json, which summarises every manifest.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/json.h"
#include "doclib/store/file_identity.h"
#include "doclib/store/manifest.h"
#include "doclib/store/store.h"

namespace doclib {

inline constexpr std::string_view kIndexSchemaVersion = "kelp.doc-library-index.v1";

// Rewrites index.json from the manifest directory. Best effort: failures
// leave the previous index.
void rebuildLocalIndex(const Store& store);

// The entry index.json holds for a manifest.
json::Object localIndexEntry(const LocalDocManifest& manifest);

// A manifest file our own write has just left: the identity the write left
// it with and the index entry of the manifest it holds.
struct WrittenManifest {
  FileIdentity identity;
  json::Object entry;
};

// As rebuildLocalIndex(store), but a file named in written (by file name in
// the manifests directory) that still shows the identity our write left it
// with is not read again: a write of thousands of manifests would otherwise
// read back every one of them.
void rebuildLocalIndex(const Store& store, const std::map<std::string, WrittenManifest>& written);

}  // namespace doclib
