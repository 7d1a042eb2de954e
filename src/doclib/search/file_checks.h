// Checks that files are still those the index read, many at once: a search
// that finds every document checks two files for each, and where a system
// call is dear one call per file costs about as much as ranking the
// matches. The kernel's submission queue (io_uring) takes the checks in
// batches while the ranking goes on; where it cannot be set up, each file is
// examined when it is asked for. Either way every check must pass for the
// answer to stand.
#pragma once

#include <memory>
#include <string_view>

#include "doclib/store/file_identity.h"

namespace doclib::search {

class FileChecks {
 public:
  FileChecks();
  ~FileChecks();
  FileChecks(const FileChecks&) = delete;
  FileChecks& operator=(const FileChecks&) = delete;

  // Asks whether the regular file at `relative` to the folder dirFd (links
  // followed) is still `was`. False when that is already known not to hold.
  bool expect(int dirFd, std::string_view relative, const FileIdentity& was);

  // Waits for every check asked for: whether all of them passed.
  bool allPassed();

 private:
  struct Ring;
  std::unique_ptr<Ring> ring_;  // null when checks run when asked
  bool failed_ = false;
};

}  // namespace doclib::search
