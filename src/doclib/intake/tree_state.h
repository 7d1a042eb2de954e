// What the last import of a tree remembers, so that a re-run on an unchanged
// tree can tell with one stat per file that nothing needs reading. It lives
// in the derived index and is never the only copy of anything: without it
// (or with the derived index off) every file is read and compared with its
// stored manifest instead.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "doclib/store/file_identity.h"
#include "doclib/store/store.h"

namespace doclib {

struct TreePageRecord {
  std::string docId;
  std::string sources;    // encodeTreeSources of the page and the files it carries
  FileIdentity manifest;  // the manifest file as our write left it
};

struct TreeSyncState {
  std::string key;  // what the whole tree's plan depends on besides its pages
  std::map<std::string, TreePageRecord> pages;  // by the page's tree-relative path
};

// The state remembered for prefix (empty when there is none).
TreeSyncState loadTreeState(const Store& store, const std::string& prefix);

// Replaces the state remembered for prefix. Best effort.
void saveTreeState(const Store& store, const std::string& prefix, const TreeSyncState& state);

// A compact, comparable form of files and their identities.
std::string encodeTreeSources(const std::vector<std::pair<std::string, FileIdentity>>& sources);

}  // namespace doclib
