// Checks that files are still those the index read, many at once: a search
// that finds every document checks two files for each, and where a system
// call is dear one call per file costs about as much as ranking the
// matches. The kernel's submission queue (io_uring) takes the checks in
// batches while the ranking goes on. The first few checks, and all of them
// where the queue cannot be set up, examine the file when it is asked for:
// a search that finds a few documents sets up nothing. Either way every
// check must pass for the answer to stand.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "doclib/store/file_identity.h"

namespace doclib::search {

class FileChecks {
 public:
  // batched: whether checks past the first few may go to the queue.
  explicit FileChecks(bool batched = true);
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
  bool batched_;
  size_t asked_ = 0;
  std::unique_ptr<Ring> ring_;  // null while checks run when asked
  bool failed_ = false;
};

}  // namespace doclib::search
