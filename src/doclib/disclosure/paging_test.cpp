/*
 * Checks pageByBudget and compactArrayLength against the real compact JSON text of the items. It
 * also covers an oversized first item, an item cap and a start past the end.
 */
#include "doclib/disclosure/paging.h"

#include <gtest/gtest.h>

namespace doclib {
namespace {

// The compact JSON of items [begin, end) as an array.
std::string arrayText(const json::Array& items, size_t begin, size_t end) {
  return json::writeCompact(json::Value(json::Array(items.begin() + begin, items.begin() + end)));
}

TEST(PageByBudget, ReturnedBytesIsTheCompactPageLength) {
  json::Array items;
  for (int i = 0; i < 30; ++i) items.emplace_back(json::makeRecord({{"id", "doc-" + std::to_string(i)}, {"n", i}}));
  const std::vector<int64_t> sizes = measureItems(items);
  EXPECT_EQ(compactArrayLength(sizes), static_cast<int64_t>(json::writeCompact(json::Value(items)).size()));
  for (int64_t budget : {2, 20, 100, 256, 1000, 100000}) {
    for (int64_t start : {0, 3, 29}) {
      BudgetedPage page = pageByBudget(sizes, start, sizes.size(), budget);
      ASSERT_GE(page.count(), 1u) << "the first item is always taken";
      EXPECT_EQ(page.begin, static_cast<size_t>(start));
      // Whatever the budget, the page's byte count must equal the printed length of its sub-array,
      // so brackets and commas are counted: n items cost 2 + their sizes + n - 1.
      EXPECT_EQ(page.returned_bytes, static_cast<int64_t>(arrayText(items, page.begin, page.end).size()));
      if (page.count() > 1) {
        EXPECT_LE(page.returned_bytes, budget);
      }
      if (page.end < sizes.size()) {
        // The page is maximal: adding the next item, a comma plus its size, would break the
        // budget.
        EXPECT_GT(page.returned_bytes + 1 + sizes[page.end], budget);
      }
    }
  }
}

TEST(PageByBudget, OversizedFirstItemCapAndEnd) {
  const std::vector<int64_t> sizes = {1000, 10, 10};
  BudgetedPage big = pageByBudget(sizes, 0, sizes.size(), 256);
  EXPECT_EQ(big.count(), 1u);
  // 1000 bytes plus the two brackets, taken even though the budget is 256.
  EXPECT_EQ(big.returned_bytes, 1002);

  // cap is an item index, not a count: start 1 with cap 2 takes item 1 only, 10 + 2 = 12 bytes.
  BudgetedPage capped = pageByBudget(sizes, 1, 2, 100000);
  EXPECT_EQ(capped.count(), 1u);
  EXPECT_EQ(capped.returned_bytes, 12);

  for (int64_t start : {int64_t{3}, int64_t{1000}, INT64_MAX}) {
    BudgetedPage past = pageByBudget(sizes, start, sizes.size(), 100000);
    EXPECT_EQ(past.count(), 0u);
    EXPECT_EQ(past.returned_bytes, 2);
  }
  EXPECT_EQ(compactArrayLength({}), 2);
}

}  // namespace
}  // namespace doclib
