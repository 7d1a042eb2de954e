// Files this tool has just written itself. A file less than a second old is
// normally not trusted by its identity (a change in the same clock tick could
// leave it unchanged), so derived data over it could only be kept once it
// settled. A write of ours knows what it wrote: it records the identity of
// each file it renamed into place, and until that file settles a later call
// may trust the file while it still shows exactly that identity.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "doclib/store/file_identity.h"
#include "doclib/store/store.h"

namespace doclib {

// Records the present identity of each path (best effort; nothing while the
// derived index is off). Records that have settled are dropped.
void recordOwnWrites(const Store& store, const std::vector<std::string>& paths);

// The recorded files that have not settled yet, by path.
class OwnWrites {
 public:
  explicit OwnWrites(const Store& store);
  // Whether the file at path showed this identity when we wrote it.
  bool vouchFor(const std::string& path, const FileIdentity& id) const;

 private:
  std::map<std::string, FileIdentity> files_;
};

}  // namespace doclib
