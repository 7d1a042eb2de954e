// The seed marker: which shipped documents the last seeding pass stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "doclib/store/store.h"

namespace doclib {

// The seed marker .seeded. JSON record: seeded_at, seeded, skipped,
// seeded_doc_ids (omitted when empty).
struct SeedMarker {
  std::string seeded_at;
  int64_t seeded = 0;
  int64_t skipped = 0;
  std::vector<std::string> seeded_doc_ids;  // ascending byte order

  json::Object toJson() const;
};

// The marker, or nothing when it cannot be read or parsed.
std::optional<SeedMarker> readSeedMarker(const Store& store);

}  // namespace doclib
