// Checks that files are still those the index read, many at once: a search
// that finds every document checks two files for each, and one system call
// per file then costs about as much as ranking the matches. Past the first
// few, the checks go in batches to a thread of their own, which makes them
// while the caller goes on ranking; at the end the caller takes its share
// of what is left. A search that finds a few documents starts no thread.
// Either way every check must pass for the answer to stand.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "doclib/store/file_identity.h"

namespace doclib::search {

class FileChecks {
 public:
  // threaded: whether checks past the first few may go to a thread of
  // their own.
  explicit FileChecks(bool threaded = true);
  ~FileChecks();
  FileChecks(const FileChecks&) = delete;
  FileChecks& operator=(const FileChecks&) = delete;

  // Asks whether the regular file at `relative` to the folder dirFd (links
  // followed) is still `was`. False when that is already known not to hold.
  bool expect(int dirFd, std::string_view relative, const FileIdentity& was);

  // Waits for every check asked for: whether all of them passed.
  bool allPassed();

 private:
  struct Batch;
  struct Helper;
  bool threaded_;
  size_t asked_ = 0;
  std::unique_ptr<Batch> batch_;    // asked for, not yet handed over
  std::unique_ptr<Helper> helper_;  // null while checks run when asked
  bool failed_ = false;
};

}  // namespace doclib::search
