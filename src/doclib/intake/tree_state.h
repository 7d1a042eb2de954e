// What the last import of a tree remembers, so that a re-run on an unchanged
// tree can tell with one stat per file that nothing needs reading. Derived
// data like the index (DATA/doc-library/tree-sync/<prefix>.state), never the
// only copy of anything: without it (or with the derived index off) every
// file is read and compared with its stored manifest instead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doclib/store/file_identity.h"
#include "doclib/store/store.h"

namespace doclib {

// One page as recorded: views into the state's bytes.
struct TreePageRecord {
  std::string_view relPath;
  std::string_view sources;  // encodeTreeSources of the page and the files it carries
  // The manifest file as our write left it; a default identity, which no
  // file has, until the state's manifests are read (readManifests).
  FileIdentity manifest;
};

struct TreeSyncState {
  std::string key;            // what the whole tree's plan depends on besides its pages
  FileIdentity manifestsDir;  // the manifests folder as our last write left it
  std::shared_ptr<const char> bytes;  // the state file's records, read in place
  size_t length = 0;                  // of bytes
  std::vector<uint32_t> offsets;      // where each record starts in bytes, in path order

  size_t size() const { return offsets.size(); }
  // The i-th record in path order.
  TreePageRecord record(size_t i) const;
  // Reads the identities of the pages' manifests, which a run that finds
  // the manifests folder as it was left never needs: they stand apart at
  // the end of the file and are read only on this call (once; not while
  // records are looked at on other threads). A failure leaves them unknown.
  void readManifests();
  // The index of the record of the page at relPath. hint, the index the
  // caller expects it at (the one after the last found, for pages taken in
  // path order), is tried first.
  std::optional<size_t> find(std::string_view relPath, size_t hint = SIZE_MAX) const;

  // The file as loaded, where in it the manifests' identities are, and once
  // read, those identities (by record).
  std::string path;
  FileIdentity file;
  uint64_t manifestsAt = 0;
  std::vector<FileIdentity> manifests;
};

// The state remembered for prefix (empty when there is none or it is damaged).
TreeSyncState loadTreeState(const Store& store, const std::string& prefix);

// About how many pages the state remembered for prefix records, from the
// size of its file alone (0 when there is none): enough to size lists up
// front while the state itself is read.
size_t treeStatePagesHint(const Store& store, const std::string& prefix);

// One page for saveTreeState.
struct TreePageEntry {
  std::string relPath;
  std::string sources;
  FileIdentity manifest;
};

// Replaces the state remembered for prefix (pages in any order). Best effort.
void saveTreeState(const Store& store, const std::string& prefix, const std::string& key,
                   const FileIdentity& manifestsDir, std::vector<TreePageEntry> pages);

// A compact, comparable form of a page's identity and the paths and
// identities of the files it carries: sources holds the page first (whose
// path its record already gives), then those files.
std::string encodeTreeSources(const std::vector<std::pair<std::string, FileIdentity>>& sources);


}  // namespace doclib
