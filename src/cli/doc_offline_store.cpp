// Offline handlers of the store commands: seed, manifests and blob.
#include <map>
#include <string>

#include "base/files.h"
#include "cli/doc_offline.h"
#include "cli/doc_offline_internal.h"
#include "doclib/store/blobs.h"
#include "doclib/store/catalogue.h"
#include "doclib/store/seed.h"
#include "doclib/store/store.h"

namespace cli {


// Seeds the library documents into this input's store and answers with whatever the seeding
// returns; --overwrite is passed on as given.
json::Object runSeed(const RunnerInput& in) {
  return doclib::SeedLibraryDocuments(storeFor(in), in.args.on("overwrite"));
}

// Collects every manifest of the store into one "manifests" array, in the map's sorted key order.
json::Object runManifests(const RunnerInput& in) {
  std::map<std::string, doclib::LocalDocManifest> table = doclib::LoadAllLibraryManifests(storeFor(in));
  json::Array manifests;
  manifests.reserve(table.size());
  // Each manifest is released once converted, so a large library is not
  // held twice in memory.
  while (!table.empty()) manifests.emplace_back(table.extract(table.begin()).mapped().toJson());
  json::Object answer = json::Object::Map();
  answer.set("ok", true);
  answer.set("manifests", std::move(manifests));  // moved: makeMap would copy the whole list
  return answer;
}

// Answers a byte range of one document's blob, base64-encoded. When parseRangeFlag reports the
// text invalid, a 400 "invalid_range" envelope is returned before the store is touched. A read
// error becomes that error's envelope.
json::Object runBlob(const RunnerInput& in) {
  const std::string& rangeText = in.args.value("range");
  ByteRange range = parseRangeFlag(rangeText);
  if (!range.valid) {
    return toMap(doclib::DocErrorEnvelope::make(400, "invalid_range",
                                                "Invalid --range '" + rangeText + "'. Expected <start>-[<end>].")
                     .toValue());
  }
  auto blob = doclib::ReadLibraryBlobRange(storeFor(in), in.docId, range.first, range.last);
  if (!blob) return toMap(blob.error().toValue());
  json::Object answer = json::makeMap({{"ok", true},
                                       {"digest", blob->digest},
                                       {"total_size", blob->total_size},
                                       {"base64", files::base64Encode(blob->bytes)}});
  // content_range is only added when the read produced a non-empty one.
  if (!blob->content_range.empty()) answer.set("content_range", blob->content_range);
  return answer;
}

}  // namespace cli
