// Remembering that the seeding check found nothing to do.
//
// Every read runs the seeding check, which reads every shipped document and
// its manifest and lists every manifest of the store. A call may instead
// skip the check while nothing it reads has changed since a check that
// changed nothing: a long-running process (the backend service) remembers
// that here, in memory, and every call finds it in the derived index
// (derived_index.h). What the check reads: the seed marker, the manifests directory (every
// write of ours renames into it, which changes its modification time), and
// the shipped tree (its directories and documents).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "doclib/store/store.h"

namespace doclib {

// Turns the memo on or off for the whole process (off by default); turning
// it off forgets what was remembered.
void setSeedCheckMemo(bool on);
bool seedCheckMemoEnabled();

// What the seeding check reads, as identity, size and change times of each
// input; and the newest of those times.
struct SeedFingerprint {
  std::string text;
  int64_t newestNanos = 0;  // since the epoch
  // False when part of the shipped tree could not be read: such a
  // fingerprint cannot vouch for what it missed and is never remembered.
  bool complete = true;
  // The marker's seeded ids as the fingerprint read them.
  std::vector<std::string> seededIds;
  // Shipped sources that pruning examined by path (a seeded manifest may be
  // edited to name any file of the repository): the check's own view of
  // them, so that their coming or going shows as surely as the tree's.
  std::vector<std::string> probes;
  bool operator==(const SeedFingerprint& other) const { return text == other.text; }
};
// With `probes`: those paths as they are now (seedCheckProbe).
SeedFingerprint seedCheckFingerprint(const Store& store, const std::vector<std::string>& probes = {});

// Examines a path as pruning does (links followed), adds it to the
// fingerprint's probes, and tells whether it is a regular file.
bool seedCheckProbe(SeedFingerprint& fingerprint, const std::string& path);

// The probes of the remembered clean check, if any.
std::vector<std::string> rememberedSeedCheckProbes(const Store& store);

// True when a check over exactly this fingerprint changed nothing.
bool seedCheckKnownClean(const Store& store, const SeedFingerprint& fingerprint);
// File times are coarse (a clock tick), so a change in the same tick as the
// fingerprint could leave it unchanged: a fingerprint with a time less than a
// second old is not settled, and is never remembered.
bool fingerprintSettled(const SeedFingerprint& fingerprint);
// Remembers a clean check over a settled fingerprint (or over any complete
// one, for a state our own write produced: rememberOwnManifestWrite).
void rememberSeedCheckClean(const Store& store, SeedFingerprint fingerprint, bool requireSettled = true);

}  // namespace doclib
