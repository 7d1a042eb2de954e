#include "base/memory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace memory {
namespace {

TEST(Prefault, LeavesWhatIsThereAndTheRestUsable) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < 1000; ++i) v.push_back(i * 7);
  // Unaligned ends, room well past a page, and nothing at all.
  reserveEntered(v, 300000);
  prefault(reinterpret_cast<char*>(v.data()) + 3, 5);
  prefault(nullptr, 0);
  ASSERT_GE(v.capacity(), 300000u);
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(v[i], i * 7);
  for (uint32_t i = 1000; i < 300000; ++i) v.push_back(i);
  EXPECT_EQ(v[299999], 299999u);
  EXPECT_EQ(v[999], 999u * 7);
}

}  // namespace
}  // namespace memory
