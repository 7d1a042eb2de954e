// Paging by serialised size: a page holds as many items as fit in a byte
// budget, measured as the compact JSON array they would print as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/json.h"

namespace doclib {

// Compact JSON length of each item, measured once.
std::vector<int64_t> measureItems(const json::Array& items);

// Length of the compact JSON array of items of these lengths ("[]" is 2).
int64_t compactArrayLength(const std::vector<int64_t>& sizes);

struct BudgetedPage {
  size_t begin = 0;            // first item taken
  size_t end = 0;              // one past the last item taken
  int64_t returned_bytes = 2;  // compact JSON length of the page
  size_t count() const { return end - begin; }
};

// Takes items from start (an item offset, possibly past the end) up to the
// item index cap while the page's compact JSON stays within budget. The
// first item is always taken so that paging progresses.
BudgetedPage pageByBudget(const std::vector<int64_t>& sizes, int64_t start, size_t cap,
                          int64_t budget);

}  // namespace doclib
