#include "doclib/store/local_index.h"

#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "doclib/store/catalogue_index.h"
#include "doclib/store/clock.h"

namespace doclib {

namespace {

json::Object indexEntry(const LocalDocManifest& m) {
  return json::makeMap({{"doc_id", m.doc_id},
                        {"kind", m.kind},
                        {"manifest_digest", m.manifest_digest},
                        {"source", m.source},
                        {"updated_at", m.updated_at},
                        {"version", m.version}});
}

}  // namespace

void rebuildLocalIndex(const Store& store) {
  json::Array documents;
  for (const ManifestFile& file : loadManifestFiles(store).value_or(std::vector<ManifestFile>{})) {
    if (file.manifest) documents.emplace_back(indexEntry(*file.manifest));
  }
  json::Object index = json::makeMap({{"documents", std::move(documents)},
                                      {"schema_version", std::string(kIndexSchemaVersion)},
                                      {"updated_at", nowRfc3339Utc()}});
  // Best effort: a failed write keeps the previous index.
  if (auto encoded = json::marshalNoEscape(json::Value(std::move(index)), true))
    (void)files::atomicWriteFile(store.IndexPath(), *encoded);
}

}  // namespace doclib
