// Seeding: copies the documents shipped below the repository root into the
// store, remembers their ids in a marker, upgrades them when the shipped
// version rises, and prunes manifests whose shipped file disappeared.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "doclib/store/seed_marker.h"
#include "doclib/store/seed_memo.h"
#include "doclib/store/store.h"

namespace doclib {

struct SeedCounts {
  int64_t seeded = 0;
  int64_t skipped = 0;
};

// Brings the store up to date with the shipped documents; the first call
// seeds everything, later ones only what is new or upgraded. Called before
// every public read and write of the library. Never fails.
void EnsureSeeded(const Store& store);

// EnsureSeeded, answering the fingerprint of the check's inputs when it
// skipped the check because they had not changed since a check that changed
// nothing, and nothing when the check ran.
std::optional<SeedFingerprint> ensureSeededOrSkip(const Store& store);

// The check EnsureSeeded skips: for a caller that found a manifest the
// skip's fingerprint does not watch and that the check could prune.
void runFullSeedCheck(const Store& store);

// After one of our own writes to the manifests directory (an import, a
// download saved, a removal) that began with a skipped check (`before`, as
// ensureSeededOrSkip answered it): when nothing the check reads changed but
// the directory itself, the check would still find nothing to do, so the new
// state is remembered as clean at once instead of once it has settled. The
// write knows what it changed; changes by anyone else show in the other
// lines of the fingerprint and leave the state to the full check.
void rememberOwnManifestWrite(const Store& store, const std::optional<SeedFingerprint>& before);

// The names of the manifest files a skip's fingerprint watches (those of
// the seeded ids). A "bundled" manifest it does not watch could have been
// edited in place since the last check.
std::set<std::string> seedCheckWatchedNames(const std::vector<std::string>& seededIds);

// The seed command: seeds every shipped document whose manifest is missing
// or older (every one with overwrite). Answers
// {"ok": true, "seeded": N, "skipped": N, "overwrite": flag} (a map).
json::Object SeedLibraryDocuments(const Store& store, bool overwrite);

// One seeding pass. filter, when given, holds the ids already seeded: they
// are skipped unless an upgrade is available.
SeedCounts seedFromRepoFiltered(const Store& store, bool overwrite, const std::set<std::string>* filter);

// Every "*.md" file below dir, sorted by full path; empty when dir is not a
// directory. Folders that cannot be read are passed over.
std::vector<std::string> walkMarkdownFiles(const std::string& dir);

// True when the manifest at path is a valid "bundled" one whose version is
// lower than the valid shipped version.
bool bundledUpgradeAvailable(const std::string& manifestPath, std::string_view shippedVersion);

// Deletes the manifests of bundled documents that were not seen and whose
// source file is gone; returns how many were deleted.
int64_t pruneRemovedBundledDocs(const Store& store, const std::set<std::string>& seen);

// Fills the UI style guide's built-in metadata (used when its front matter
// has no guide of its own).
void applyStyleGuideMetadata(json::Object& metadata);

}  // namespace doclib
