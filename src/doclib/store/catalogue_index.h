// The catalogue's part of the derived index: one row per manifest file,
// holding the file's identity (device, inode, size, modification and change
// times) and its manifest in a compact form. A listing stats every manifest
// file (a hand edit in place changes no directory, so nothing cheaper can
// see it) and reads only the files whose identity differs from their row.
//
// File times are coarse: an edit within the same clock tick as the read that
// filled a row could leave the identity unchanged. A row is therefore only
// trusted when the file's times were at least a second old when the row was
// filled, and a file younger than that is read every time until it settles.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "doclib/store/file_identity.h"
#include "doclib/store/manifest.h"
#include "doclib/store/store.h"

namespace doclib {

struct ManifestFile {
  std::string name;                          // file name in the manifests directory
  std::optional<LocalDocManifest> manifest;  // nothing when the file is not a valid manifest
};

struct ScanEntry {
  std::string name;
  bool regular = false;  // a regular file (links followed); only then is id set
  FileIdentity id;
};

// The manifests directory as listed and examined at one moment.
struct ManifestScan {
  std::vector<ScanEntry> entries;  // the ".json" entries that are no directories, by name
  int64_t checked = 0;             // clock time before the first entry was examined
};

// Nothing when the directory cannot be listed or the derived index is off.
std::optional<ManifestScan> scanManifests(const Store& store);

// A digest of every entry's name and identity, or "" when some entry is not
// a regular file whose times had settled before the scan (and that
// `vouched`, when given, does not vouch for: own_writes.h): two scans with
// the same digest saw the same manifests.
std::string settledIdentity(const ManifestScan& scan,
                            const std::function<bool(const ScanEntry&)>& vouched = nullptr);

// The manifests of a scan, from the derived index's rows where they are
// still valid and from the files otherwise; refreshes the rows.
std::vector<ManifestFile> loadManifestFiles(const Store& store, const ManifestScan& scan);

// For a long-lived process (off by default): the manifests decoded from the
// rows or the files are also kept in memory, under the same rule as a row
// (a file whose times had settled when it was read, trusted while its
// identity stays the same), so that a scan after a few files changed reads
// only those. The last scan of the directory is kept too, and answered
// again while a watch of the directory has seen nothing change (and no
// file it found unsettled could have settled since). Turning it off
// forgets them.
void setManifestMemo(bool on);
bool manifestMemoOn();

// Every entry of the manifests directory whose name ends in ".json" and that
// is not a directory, in ascending byte order of the names, with its
// manifest; nothing when the directory cannot be listed. Exactly what reading
// each file with readManifestOnly gives. Answers from the derived index where
// its rows are still valid (unless it is switched off), and refreshes it.
std::optional<std::vector<ManifestFile>> loadManifestFiles(const Store& store);

}  // namespace doclib
