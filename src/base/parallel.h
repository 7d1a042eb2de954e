// Work split over a few threads where there is enough of it to repay them.
#pragma once

#include <cstddef>
#include <functional>

namespace parallel {

// Calls run(begin, end) over consecutive ranges that together cover
// [0, count), each index once, on up to as many threads as the machine has
// cores (at most four), one for every perThread items; the calling thread
// takes its share. Returns when every range is done. run must be safe to
// call from several threads at once on distinct ranges. Where no thread can
// be started, the calling thread does it all. What run throws on any thread
// stops the rest and is thrown again here, once every thread is done.
void forRanges(size_t count, size_t perThread, const std::function<void(size_t begin, size_t end)>& run);

}  // namespace parallel
