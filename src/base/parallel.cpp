#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace parallel {

void forRanges(size_t count, size_t perThread, const std::function<void(size_t begin, size_t end)>& run) {
  if (count == 0) return;
  // Small ranges handed out in turn: a thread slowed down (by a busy
  // machine, a cold cache) takes fewer of them.
  constexpr size_t kRange = 128;
  std::atomic<size_t> next{0};
  // What run throws on a helper thread is thrown here once all are done, as
  // it would be were there one thread.
  std::mutex mu;
  std::exception_ptr failure;
  auto work = [&] {
    try {
      for (size_t begin; (begin = next.fetch_add(kRange)) < count;) run(begin, std::min(begin + kRange, count));
    } catch (...) {
      next = count;  // the others stop at their next range
      std::lock_guard lock(mu);
      if (!failure) failure = std::current_exception();
    }
  };
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  size_t threads = std::min<size_t>({cores, 4, count / std::max<size_t>(perThread, 1) + 1});
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to spare: the others do the rest
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  if (failure) std::rethrow_exception(failure);
}

Background::Background(std::function<void()> fn) : fn_(std::move(fn)) {
  auto run = [this] {
    try {
      fn_();
    } catch (...) {
      failure_ = std::current_exception();
    }
  };
  try {
    thread_ = std::thread(run);
  } catch (const std::system_error&) {
    run();
  }
}

Background::~Background() {
  if (thread_.joinable()) thread_.join();
}

void Background::join() {
  if (thread_.joinable()) thread_.join();
  if (std::exception_ptr failure = std::exchange(failure_, nullptr)) std::rethrow_exception(failure);
}

}  // namespace parallel
