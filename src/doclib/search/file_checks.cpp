#include "doclib/search/file_checks.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace doclib::search {

namespace {

// Checks made at once before the helper thread is started.
constexpr size_t kAtOnce = 16;
// Checks handed to the helper thread together.
constexpr size_t kBatch = 64;

bool sameFile(int dirFd, const char* relative, const FileIdentity& was) {
  struct stat st {};
  return ::fstatat(dirFd, relative, &st, 0) == 0 && S_ISREG(st.st_mode) && identityOf(st) == was;
}

}  // namespace

// Checks asked for but not yet made: the names lie one after another in
// `names`, each ended by a NUL, so that a batch costs two allocations.
struct FileChecks::Batch {
  struct Check {
    int dirFd;
    size_t name;  // offset in names
    FileIdentity was;
  };
  std::vector<Check> checks;
  std::string names;

  void add(int dirFd, std::string_view relative, const FileIdentity& was) {
    checks.push_back({dirFd, names.size(), was});
    names.append(relative);
    names.push_back('\0');
  }
  // Whether every check passed; stops at the first that fails, or once
  // `stop` says another has.
  bool run(const std::atomic<bool>& stop) const {
    for (const Check& c : checks) {
      if (stop.load(std::memory_order_relaxed)) return true;
      if (!sameFile(c.dirFd, names.data() + c.name, c.was)) return false;
    }
    return true;
  }
};

// The thread the checks are made on while the caller goes on ranking; at
// the end the caller takes what is left alongside it.
struct FileChecks::Helper {
  std::mutex mu;
  std::condition_variable ready;
  std::vector<Batch> queued;
  bool closed = false;
  std::atomic<bool> failed{false};
  std::thread thread;

  bool start() {
    try {
      thread = std::thread([this] { work(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  // A search given up early (an error, an answer that cannot stand) does
  // not wait for checks nobody will read.
  ~Helper() {
    failed = true;
    close();
    if (thread.joinable()) thread.join();
  }

  void hand(Batch&& batch) {
    {
      std::lock_guard lock(mu);
      queued.push_back(std::move(batch));
    }
    ready.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    ready.notify_one();
  }
  // The next batch queued, waiting for one while `wait` and not closed.
  bool take(Batch& batch, bool wait) {
    std::unique_lock lock(mu);
    if (wait) ready.wait(lock, [&] { return closed || !queued.empty(); });
    if (queued.empty()) return false;
    batch = std::move(queued.back());
    queued.pop_back();
    return true;
  }
  void check(const Batch& batch) {
    if (!batch.run(failed)) failed = true;
  }
  void work() {
    for (Batch batch; take(batch, true);) check(batch);
  }
};

FileChecks::FileChecks(bool threaded) : threaded_(threaded), batch_(std::make_unique<Batch>()) {}

FileChecks::~FileChecks() = default;

bool FileChecks::expect(int dirFd, std::string_view relative, const FileIdentity& was) {
  if (failed_ || (helper_ && helper_->failed.load(std::memory_order_relaxed))) return !(failed_ = true);
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return !(failed_ = true);
  if (!helper_ && threaded_ && ++asked_ > kAtOnce) {
    threaded_ = false;  // one try
    auto helper = std::make_unique<Helper>();
    if (helper->start()) helper_ = std::move(helper);
  }
  if (!helper_) {
    failed_ = !sameFile(dirFd, std::string(relative).c_str(), was);
    return !failed_;
  }
  batch_->add(dirFd, relative, was);
  if (batch_->checks.size() >= kBatch) {
    helper_->hand(std::move(*batch_));
    *batch_ = Batch();
  }
  return true;
}

bool FileChecks::allPassed() {
  if (!helper_) return !failed_;
  if (!failed_) {
    helper_->check(*batch_);
    // What the helper has not begun is shared out between it and us.
    for (Batch batch; !helper_->failed && helper_->take(batch, false);) helper_->check(batch);
  }
  helper_->close();
  helper_->thread.join();
  if (helper_->failed) failed_ = true;
  helper_.reset();
  return !failed_;
}

}  // namespace doclib::search
