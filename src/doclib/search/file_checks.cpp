#include "doclib/search/file_checks.h"

#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace doclib::search {

namespace {

// Checks under way at once, and how many are asked for before they are
// handed to the kernel in one call.
constexpr unsigned kSlots = 256;
constexpr unsigned kBatch = 32;
// Checks made at once before the queue is set up.
constexpr size_t kAtOnce = 16;

// As identityOf(struct stat) gives it for the same file.
FileIdentity identityOf(const struct statx& s) {
  return {static_cast<int64_t>(makedev(s.stx_dev_major, s.stx_dev_minor)), static_cast<int64_t>(s.stx_ino),
          static_cast<int64_t>(s.stx_size),
          static_cast<int64_t>(s.stx_mtime.tv_sec) * 1000000000 + s.stx_mtime.tv_nsec,
          static_cast<int64_t>(s.stx_ctime.tv_sec) * 1000000000 + s.stx_ctime.tv_nsec};
}

bool sameFile(int dirFd, const std::string& relative, const FileIdentity& was) {
  struct stat st {};
  return ::fstatat(dirFd, relative.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode) && doclib::identityOf(st) == was;
}

}  // namespace

struct FileChecks::Ring {
  // What the kernel reads and fills while a check is under way: it stays
  // put until the check is reaped.
  struct Slot {
    int dirFd;
    std::string path;
    struct statx found;
    FileIdentity was;
  };
  io_uring ring{};
  std::vector<Slot> slots = std::vector<Slot>(kSlots);
  std::vector<unsigned> free;
  unsigned prepared = 0;  // not yet handed to the kernel
  unsigned inFlight = 0;  // handed over, not yet reaped
  bool opened = false;

  bool open() {
    if (io_uring_queue_init(kSlots, &ring, 0) != 0) return false;
    for (unsigned i = kSlots; i > 0; --i) free.push_back(i - 1);
    return opened = true;
  }
  // The kernel may still write to the slots of checks under way.
  ~Ring() {
    if (!opened) return;
    drain();
    io_uring_queue_exit(&ring);
  }

  bool submit() {
    while (prepared > 0) {
      const int sent = io_uring_submit(&ring);
      if (sent == -EINTR) continue;
      if (sent <= 0) return false;
      const unsigned taken = std::min(static_cast<unsigned>(sent), prepared);
      inFlight += taken;
      prepared -= taken;
    }
    return true;
  }

  // Reaps what has completed, first waiting for one when `wait`; false when
  // a check reaped failed.
  bool reap(bool wait) {
    io_uring_cqe* cqe = nullptr;
    if (wait && inFlight > 0) {
      int rc;
      while ((rc = io_uring_wait_cqe(&ring, &cqe)) == -EINTR) {
      }
      if (rc < 0) return false;
    }
    bool passed = true;
    unsigned head, seen = 0;
    io_uring_for_each_cqe(&ring, head, cqe) {
      const auto slot = static_cast<unsigned>(cqe->user_data);
      const Slot& s = slots[slot];
      // A kernel that cannot stat through the queue says so per check: the
      // file is then examined directly, so an old kernel costs time, not a
      // search that always finds its files changed.
      const bool same = cqe->res < 0 ? sameFile(s.dirFd, s.path, s.was)
                                     : S_ISREG(s.found.stx_mode) && identityOf(s.found) == s.was;
      if (!same) passed = false;
      free.push_back(slot);
      ++seen;
    }
    io_uring_cq_advance(&ring, seen);
    inFlight -= seen;
    return passed;
  }

  // Waits for every check handed over; whether all passed.
  bool drain() {
    bool passed = submit();
    while (inFlight > 0)
      if (!reap(true)) passed = false;
    return passed;
  }
};

FileChecks::FileChecks(bool batched) : batched_(batched) {}

FileChecks::~FileChecks() = default;

bool FileChecks::expect(int dirFd, std::string_view relative, const FileIdentity& was) {
  if (failed_) return false;
  if (relative.empty() || relative.find('\0') != std::string_view::npos) {
    failed_ = true;
    return false;
  }
  if (!ring_ && batched_ && ++asked_ > kAtOnce) {
    batched_ = false;  // one try
    auto ring = std::make_unique<Ring>();
    if (ring->open()) ring_ = std::move(ring);
  }
  if (!ring_) {
    failed_ = !sameFile(dirFd, std::string(relative), was);
    return !failed_;
  }
  Ring& r = *ring_;
  if (r.free.empty() && !(r.submit() && r.reap(true))) failed_ = true;
  io_uring_sqe* sqe = failed_ || r.free.empty() ? nullptr : io_uring_get_sqe(&r.ring);
  if (!sqe) {
    failed_ = true;
    return false;
  }
  const unsigned slot = r.free.back();
  r.free.pop_back();
  Ring::Slot& s = r.slots[slot];
  s.dirFd = dirFd;
  s.path.assign(relative);
  s.was = was;
  io_uring_prep_statx(sqe, dirFd, s.path.c_str(), 0, STATX_BASIC_STATS, &s.found);
  sqe->user_data = slot;
  if (++r.prepared >= kBatch && !(r.submit() && r.reap(false))) failed_ = true;
  return !failed_;
}

bool FileChecks::allPassed() {
  if (ring_ && !ring_->drain()) failed_ = true;
  return !failed_;
}

}  // namespace doclib::search
