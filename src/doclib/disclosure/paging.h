// Paging by serialised size: a page holds as many items as fit in a byte
// budget, measured as the compact JSON array they would print as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/json.h"
#include "doclib/store/document_items.h"
#include "doclib/store/manifest.h"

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

// The items of the matched documents, in order, with their compact JSON
// lengths: those kept beside the library's table where there are (kept,
// under `view`), else made here. A page copies only the items it shows.
class MatchedItems {
 public:
  MatchedItems(DocumentItems* kept, std::string_view view, const std::vector<const LocalDocManifest*>& docs,
               DocumentItems::Make make);

  const std::vector<int64_t>& sizes() const { return sizes_; }
  json::Array page(const BudgetedPage& page) const;

 private:
  std::vector<DocumentItems::Item> made_;
  std::vector<const DocumentItems::Item*> items_;
  std::vector<int64_t> sizes_;
};

}  // namespace doclib
