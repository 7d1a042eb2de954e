// Remembering that the seeding check found nothing to do.
//
// Every read runs the seeding check, which reads every shipped document and
// its manifest and lists every manifest of the store. A short-lived CLI call
// has to; a long-running process (the backend service) may instead remember
// a check that changed nothing, and skip the next one while nothing the
// check reads has changed: the seed marker, the manifests directory (every
// write of ours renames into it, which changes its modification time), and
// the shipped tree (its directories and documents).
#pragma once

#include <string>

#include "doclib/store/store.h"

namespace doclib {

// Turns the memo on or off for the whole process (off by default); turning
// it off forgets what was remembered.
void setSeedCheckMemo(bool on);
bool seedCheckMemoEnabled();

// A text that changes whenever anything the seeding check reads changes
// (identity, size and modification time of each input).
std::string seedCheckFingerprint(const Store& store);

// True when a check over exactly this fingerprint changed nothing.
bool seedCheckKnownClean(const Store& store, const std::string& fingerprint);
void rememberSeedCheckClean(const Store& store, std::string fingerprint);

}  // namespace doclib
