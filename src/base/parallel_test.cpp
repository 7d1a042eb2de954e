/*
 * Tests forRanges on coverage across awkward splits and on handing a helper's exception back, and
 * Background on join, repeated join and its destructor.
 */
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace parallel {
namespace {

TEST(ForRanges, CoversEveryIndexExactlyOnceWhateverTheSplit) {
  struct Case {
    size_t count, perThread;
  };
  // 127 and 129 fall on either side of one 128-item range, and perThread 0 exercises the guard
  // against dividing by zero.
  for (Case c : {Case{0, 10}, Case{1, 10}, Case{127, 1000}, Case{129, 1}, Case{10000, 100}, Case{10000, 0}}) {
    auto seen = std::make_unique<std::atomic<int>[]>(c.count + 1);
    std::atomic<size_t> calls{0};
    forRanges(c.count, c.perThread, [&](size_t begin, size_t end) {
      EXPECT_LT(begin, end);
      EXPECT_LE(end, c.count);
      for (size_t i = begin; i < end; ++i) seen[i]++;
      calls++;
    });
    for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(seen[i].load(), 1) << "index " << i << " of " << c.count;
    // Only an empty count may lead to no call at all.
    EXPECT_EQ(calls.load() == 0, c.count == 0);
  }
}

TEST(ForRanges, AThrowOnAnyThreadReachesTheCaller) {
  EXPECT_THROW(forRanges(100000, 10,
                         [&](size_t begin, size_t end) {
                           // Only the range holding index 50000 throws; it may run on a helper,
                           // and forRanges must still rethrow it on the caller.
                           if (begin <= 50000 && 50000 < end) throw std::runtime_error("range of 50000");
                         }),
               std::runtime_error);
}

TEST(Background, RunsBesideTheCallerAndHandsBackItsFailure) {
  int value = 0;
  {
    Background b([&] { value = 42; });
    b.join();
    EXPECT_EQ(value, 42);
    b.join();  // once done, joining again is harmless
  }
  Background failing([] { throw std::runtime_error("failed"); });
  EXPECT_THROW(failing.join(), std::runtime_error);
  EXPECT_NO_THROW(failing.join());
  // Left without a join, the destructor still waits for it.
  std::atomic<bool> done{false};
  { Background b([&] { done = true; }); }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace parallel
