/*
 * Writes the seed marker as its JSON record and reads it back from the store's marker path;
 * reading answers nothing for an unreadable or unparsable file, a non-object, or a field the
 * reader rejects.
 */
#include "doclib/store/seed_marker.h"

#include "base/files.h"
#include "doclib/store/json_reader.h"

namespace doclib {

json::Object SeedMarker::toJson() const {
  json::Object o = json::makeRecord({{"seeded_at", seeded_at}, {"seeded", seeded}, {"skipped", skipped}});
  // The ids key is left out when there are none, so an empty list and a missing key read back
  // alike.
  if (!seeded_doc_ids.empty()) o.add("seeded_doc_ids", json::stringArray(seeded_doc_ids));
  return o;
}

std::optional<SeedMarker> readSeedMarker(const Store& store) {
  std::optional<std::string> bytes = files::readFile(store.SeedMarkerPath());
  if (!bytes) return std::nullopt;
  auto parsed = json::parse(*bytes);
  if (!parsed) return std::nullopt;
  SeedMarker marker;
  // A JSON null is a readable marker with every default: zero counts and no seeded ids.
  if (parsed->isNull()) return marker;
  if (!parsed->isObject()) return std::nullopt;
  const json::Object& o = parsed->asObject();
  JsonFieldReader r;
  r.text(o, "seeded_at", marker.seeded_at);
  r.integer(o, "seeded", marker.seeded);
  r.integer(o, "skipped", marker.skipped);
  r.textList(o, "seeded_doc_ids", marker.seeded_doc_ids);
  if (r.failed()) return std::nullopt;
  return marker;
}

}  // namespace doclib
