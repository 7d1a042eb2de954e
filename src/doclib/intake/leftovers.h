// Temporary files that an interrupted write left in the store.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "doclib/store/store.h"

namespace doclib {

// A temporary file is stale once nothing has written to it for this long.
// A live writer touches its file continuously and renames it seconds after
// the last byte, so anything this old belongs to a process that died.
inline constexpr std::chrono::seconds kStaleTemporaryAge{10 * 60};

// True for the names the store's writers give their temporary files:
// "<name>.tmp.<pid>.<8 hex digits>".
bool isTemporaryFileName(std::string_view name);

// Removes stale temporary files from the library root, the manifest
// directory and the blob directory; returns how many were removed. Never
// fails: a file that cannot be examined or removed is left alone.
int64_t sweepStaleTemporaryFiles(const Store& store, std::chrono::seconds maxAge = kStaleTemporaryAge);

}  // namespace doclib
