/*
 * The service log on standard error. write() queues a line under the mutex, or counts it as
 * dropped, and wakes a detached drain thread. That thread joins the waiting lines and any drop
 * notice into one batch, writes it with the lock released, and then signals drained. flush() waits
 * for that signal.
 */
#include "service/request_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace service {

struct RequestLog::Impl {
  Impl(int f, size_t c) : fd(f), capacity(c) {}

  const int fd;
  const size_t capacity;
  mutable std::mutex mu;
  std::condition_variable wake, drained;
  std::deque<std::string> queue;
  // True while a batch is written outside the lock; flush needs it because the queue is already
  // empty by then.
  bool writing = false;
  uint64_t dropped = 0;
  // The notice reports dropped minus droppedReported: 7 dropped with 4 already reported gives "3
  // log lines dropped".
  uint64_t droppedReported = 0;

  void writeAll(const std::string& text) const {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a closed stream loses the line, nothing else
      done += static_cast<size_t>(n);
    }
  }

  // Takes the queued lines in batches, so that one write carries many.
  void drain() {
    std::unique_lock lock(mu);
    while (true) {
      wake.wait(lock, [&] { return !queue.empty() || dropped != droppedReported; });
      std::string batch;
      if (dropped != droppedReported) {
        batch = "dace-backend: " + std::to_string(dropped - droppedReported) +
                " log lines dropped: standard error was not being read\n";
        droppedReported = dropped;
      }
      while (!queue.empty()) {
        batch += queue.front();
        queue.pop_front();
      }
      writing = true;
      // Unlocking lets write() keep queuing, or dropping once full, while the stream blocks.
      lock.unlock();
      writeAll(batch);
      lock.lock();
      writing = false;
      drained.notify_all();
    }
  }
};

RequestLog& RequestLog::instance() {
  // Never destroyed: the writer may still be blocked on the stream at exit.
  static RequestLog* log = new RequestLog(STDERR_FILENO, 1024);
  return *log;
}

RequestLog::RequestLog(int fd, size_t capacity) : impl_(new Impl(fd, capacity)) {
  // The thread captures only the Impl pointer and is detached; nothing stops it.
  std::thread([impl = impl_] { impl->drain(); }).detach();
}

void RequestLog::write(std::string line) {
  {
    std::lock_guard lock(impl_->mu);
    // At the instance's capacity of 1024, the 1025th waiting line is dropped.
    if (impl_->queue.size() >= impl_->capacity) {
      ++impl_->dropped;
      return;
    }
    impl_->queue.push_back(std::move(line));
  }
  impl_->wake.notify_one();
}

void RequestLog::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  // Returns after limit even if lines remain, so a stalled reader cannot hold up exit.
  impl_->drained.wait_for(lock, limit, [&] {
    return impl_->queue.empty() && !impl_->writing && impl_->dropped == impl_->droppedReported;
  });
}

}  // namespace service
