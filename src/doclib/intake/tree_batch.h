// Durable writes in batches. Every file goes through a temporary file beside
// its target and a rename, and nothing is renamed before its bytes are on
// disk; but the bytes of a whole batch are flushed together (one flush of
// the file system), which is what makes importing thousands of small files
// affordable.
#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace doclib {

class BatchWriter {
 public:
  // anyDirOnDisk: a directory on the file system the targets live on.
  explicit BatchWriter(std::string anyDirOnDisk);
  ~BatchWriter();  // removes the temporary files of an unfinished batch
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;

  // Writes bytes to a temporary file for target. Files of the first rank are
  // renamed before those of the second (blobs before the manifests that name
  // them). A target staged already in this batch is not written again.
  std::expected<void, std::string> stage(const std::string& target, std::string_view bytes, int rank);
  size_t staged() const { return pending_[0].size() + pending_[1].size(); }

  // Flushes the staged bytes, then renames every file into place, first
  // rank first. On failure the files not yet renamed are removed.
  std::expected<void, std::string> commit();

  // Every target renamed into place so far, in order.
  const std::vector<std::string>& committed() const { return committed_; }

 private:
  struct Pending {
    std::string tmp, target;
  };
  void discard();

  std::string syncDir_;
  std::vector<Pending> pending_[2];
  std::set<std::string> targets_;
  std::vector<std::string> committed_;
  std::string tmpSuffix_;
  unsigned counter_ = 0;
};

}  // namespace doclib
