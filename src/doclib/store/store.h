// The handle on the document store: where the data directory and the
// repository root are, and the fixed layout below the data directory.
//
//   DATA/doc-library/blobs/sha256/HEX     one blob, named by its SHA-256
//   DATA/doc-library/manifests/ID.json    one manifest per document
//   DATA/doc-library/index.json           summary of all manifests
//   DATA/doc-library/.seeded              the seed marker
//
// The library's operations are free functions taking `const Store&`; they
// live beside the concept they belong to (blobs.h, catalogue.h, seed.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace doclib {

struct Store {
  std::string DataDir;   // may be empty: then nothing is seeded
  std::string RepoRoot;  // holds docs/library; may be empty

  std::string RootDir() const;         // DataDir/doc-library
  std::string BlobsDir() const;        // RootDir/blobs/sha256
  std::string ManifestsDir() const;    // RootDir/manifests
  std::string SeedMarkerPath() const;  // RootDir/.seeded
  std::string IndexPath() const;       // RootDir/index.json
};

// The store for one command. Non-blank arguments are used exactly as given;
// a blank repository root is discovered, then a blank data directory gets
// its default for that root. Creates nothing, never fails.
Store NewStore(std::string_view dataDir, std::string_view repoRoot);

// KELP_REPO_ROOT when set, else the nearest directory holding docs/library
// (or Resources/docs/library) at or up to 5 levels above the running
// executable (its resolved path), then the installed layout beside it
// (PREFIX/bin/CLI with PREFIX/share/CLI/docs/library), then the nearest
// such directory above the working directory; "" when none.
std::string DiscoverRepoRoot();

// PREFIX/share/CLI when exeDir is PREFIX/bin (any name) and that folder
// holds docs/library; "" otherwise (exposed for tests).
std::string installedRepoRoot(const std::string& exeDir);

// The same search from the given start directories (exposed for tests).
std::string discoverRepoRootFrom(const std::vector<std::string>& startDirs);

// The default data directory for a repository root, or "" when neither a
// configuration nor a home directory can be found.
std::string defaultDataDir(std::string_view repoRoot);

// Whether the store can write below its data directory. Nothing is created
// on the way: each of the store's folders, or the nearest folder above it
// that exists, must be a directory this process may write in, on a file
// system mounted for writing.
struct DataDirStatus {
  bool writable = false;
  std::string error_code;  // "" when writable, else "data_dir_unavailable" or "data_dir_unwritable"
  std::string message;     // one line naming the directory and how to choose another; "" when writable
};
DataDirStatus checkDataDirWritable(const Store& store);

}  // namespace doclib
