#include "doclib/intake/tree_batch.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/files.h"

namespace doclib {

BatchWriter::BatchWriter(std::string anyDirOnDisk) : syncDir_(std::move(anyDirOnDisk)) {
  unsigned seed = 0;
  if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) seed = static_cast<unsigned>(::clock());
  counter_ = seed;
  tmpSuffix_ = ".tmp." + std::to_string(::getpid()) + ".";
}

BatchWriter::~BatchWriter() { discard(); }

void BatchWriter::discard() {
  for (auto& rank : pending_) {
    for (const Pending& p : rank) ::unlink(p.tmp.c_str());
    rank.clear();
  }
  targets_.clear();
}

std::expected<void, std::string> BatchWriter::stage(const std::string& target, std::string_view bytes, int rank) {
  if (!targets_.insert(target).second) return {};
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", counter_++);
  // The same form as every other temporary file of the store, so that the
  // sweep of stale ones knows it.
  std::string tmp = target + tmpSuffix_ + hex;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(files::errnoText("open", tmp));
  std::expected<void, std::string> result = files::writeAll(fd, bytes, tmp);
  if (::close(fd) != 0 && result) result = std::unexpected(files::errnoText("close", tmp));
  if (!result) {
    ::unlink(tmp.c_str());
    return result;
  }
  pending_[rank == 0 ? 0 : 1].push_back({std::move(tmp), target});
  return {};
}

std::expected<void, std::string> BatchWriter::commit() {
  if (staged() == 0) return {};
  // One flush for the batch: syncfs writes back every file of the file
  // system the store lives on, the temporary files just written included.
  int dirFd = ::open(syncDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool flushed = dirFd >= 0 && ::syncfs(dirFd) == 0;
  if (dirFd >= 0) ::close(dirFd);
  if (!flushed) {
    // Without syncfs, each file on its own.
    for (auto& rank : pending_) {
      for (const Pending& p : rank) {
        int fd = ::open(p.tmp.c_str(), O_WRONLY | O_CLOEXEC);
        bool ok = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!ok) {
          std::string error = files::errnoText("fsync", p.tmp);
          discard();
          return std::unexpected(error);
        }
      }
    }
  }
  for (auto& rank : pending_) {
    for (size_t i = 0; i < rank.size(); ++i) {
      if (::rename(rank[i].tmp.c_str(), rank[i].target.c_str()) != 0) {
        std::string error = files::errnoText("rename", rank[i].tmp);
        rank.erase(rank.begin(), rank.begin() + static_cast<std::ptrdiff_t>(i));
        discard();
        return std::unexpected(error);
      }
      committed_.push_back(rank[i].target);
    }
    rank.clear();
  }
  targets_.clear();
  return {};
}

}  // namespace doclib
