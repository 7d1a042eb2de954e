// Work split over a few threads where there is enough of it to repay them.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>

namespace parallel {

// Calls run(begin, end) over consecutive ranges that together cover
// [0, count), each index once, on up to as many threads as the machine has
// cores (at most four), one for every perThread items; the calling thread
// takes its share. Returns when every range is done. run must be safe to
// call from several threads at once on distinct ranges. Where no thread can
// be started, the calling thread does it all. What run throws on any thread
// stops the rest and is thrown again here, once every thread is done.
void forRanges(size_t count, size_t perThread, const std::function<void(size_t begin, size_t end)>& run);

// Runs fn on a thread of its own from construction until join() (or the
// destructor, which waits for it too); where no thread can be started, at
// once on the constructing one. join() throws what fn threw.
class Background {
 public:
  explicit Background(std::function<void()> fn);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  void join();

 private:
  std::function<void()> fn_;
  std::thread thread_;
  std::exception_ptr failure_;
};

}  // namespace parallel
