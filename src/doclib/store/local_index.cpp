/*
 * Writes the local index JSON file, listing one entry per manifest along with a schema version and
 * the time of writing. A full rebuild loads every manifest file. The incremental rebuild scans the
 * manifests and, for each file a caller has just written whose identity still matches, takes the
 * entry it already has, loading only the other files. Both end in one atomic write of the whole
 * index, skipped when encoding fails.
 */
#include "doclib/store/local_index.h"

#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "doclib/store/catalogue_index.h"
#include "doclib/store/clock.h"

namespace doclib {

namespace {

void writeIndex(const Store& store, json::Array documents) {
  // The index is replaced whole each time, and documents keep the order they are given in.
  json::Object index = json::makeMap({{"documents", std::move(documents)},
                                      {"schema_version", std::string(kIndexSchemaVersion)},
                                      {"updated_at", nowRfc3339Utc()}});
  // Best effort: a failed write keeps the previous index.
  if (auto encoded = json::marshalNoEscape(json::Value(std::move(index)), true))
    (void)files::atomicWriteFile(store.IndexPath(), *encoded);
}

}  // namespace

json::Object localIndexEntry(const LocalDocManifest& m) {
  return json::makeMap({{"doc_id", m.doc_id},
                        {"kind", m.kind},
                        {"manifest_digest", m.manifest_digest},
                        {"source", m.source},
                        {"updated_at", m.updated_at},
                        {"version", m.version}});
}

void rebuildLocalIndex(const Store& store) {
  json::Array documents;
  // When loading fails altogether the index is written with no documents; files whose manifest did
  // not load are left out.
  for (const ManifestFile& file : loadManifestFiles(store).value_or(std::vector<ManifestFile>{})) {
    if (file.manifest) documents.emplace_back(localIndexEntry(*file.manifest));
  }
  writeIndex(store, std::move(documents));
}

void rebuildLocalIndex(const Store& store, const std::map<std::string, WrittenManifest>& written) {
  // With nothing written, or when the scan fails, the full rebuild runs instead.
  std::optional<ManifestScan> scan = written.empty() ? std::nullopt : scanManifests(store);
  if (!scan) return rebuildLocalIndex(store);
  // The entries our write vouches for, in the scan's order; the rest is
  // loaded as a full rebuild loads it.
  std::vector<const json::Object*> ours(scan->entries.size(), nullptr);
  // rest copies the scan's checked value and receives only the entries not vouched for.
  ManifestScan rest{{}, scan->checked};
  for (size_t i = 0; i < scan->entries.size(); ++i) {
    const ScanEntry& e = scan->entries[i];
    auto w = written.find(e.name);
    // An entry is reused only when the file is still regular and has the identity recorded at its
    // write; a file changed since then is reloaded like the rest.
    if (w != written.end() && e.regular && e.id == w->second.identity) ours[i] = &w->second.entry;
    else rest.entries.push_back(e);
  }
  std::vector<ManifestFile> loaded = loadManifestFiles(store, rest);
  json::Array documents;
  size_t next = 0;
  // Merges back in scan order, filling the empty slots from loaded in turn: with ours = [x, -, y,
  // -], the two loaded files fill slots 1 and 3.
  for (size_t i = 0; i < ours.size(); ++i) {
    if (ours[i]) {
      documents.emplace_back(*ours[i]);
    } else if (next < loaded.size()) {
      // A file whose manifest failed to load still uses up its slot but adds no entry.
      if (const ManifestFile& file = loaded[next++]; file.manifest) documents.emplace_back(localIndexEntry(*file.manifest));
    }
  }
  writeIndex(store, std::move(documents));
}

}  // namespace doclib
