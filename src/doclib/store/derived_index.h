// The derived index: an SQLite file beside the store (index.sqlite) that
// remembers what earlier calls learnt, so that a call need not re-read
// everything the library holds. It is never the source of truth: every
// answer it gives is checked against the files it was derived from, any
// failure to open, read or write it falls back to the files, and deleting
// it loses nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "doclib/store/store.h"

namespace doclib {

// On unless KELP_DERIVED_INDEX is "0" or "off" (read once per process);
// tests and benchmarks may switch it for the whole process.
bool derivedIndexEnabled();
void setDerivedIndex(bool on);

// The fingerprint of the last seeding check over this store and repository
// root that changed nothing, or nothing; with the paths of shipped sources
// it examined outside the shipped tree (SeedFingerprint::probes).
std::optional<std::string> loadCleanSeedFingerprint(const Store& store, std::vector<std::string>* probes = nullptr);
// Remembers one. Best effort; never creates the store's directory.
void saveCleanSeedFingerprint(const Store& store, const std::string& fingerprint,
                              const std::vector<std::string>& probes = {});

}  // namespace doclib
