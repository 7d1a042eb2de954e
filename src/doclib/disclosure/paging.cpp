/*
 * Measures items by their compact JSON length and cuts pages that fit a byte budget, counting
 * bytes as the enclosing array "[a,b]" would print. MatchedItems either borrows measured items
 * from a DocumentItems store or makes and measures them itself; page then copies the chosen range.
 */
#include "doclib/disclosure/paging.h"

#include <algorithm>

namespace doclib {

std::vector<int64_t> measureItems(const json::Array& items) {
  std::vector<int64_t> sizes;
  sizes.reserve(items.size());
  for (const json::Value& item : items)
    sizes.push_back(static_cast<int64_t>(json::writeCompact(item).size()));
  return sizes;
}

// 2 for the brackets plus one comma between each pair: sizes {3,5} give 2+3+5+1 = 11.
int64_t compactArrayLength(const std::vector<int64_t>& sizes) {
  int64_t total = 2;
  for (size_t i = 0; i < sizes.size(); ++i) total += sizes[i] + (i > 0 ? 1 : 0);
  return total;
}

BudgetedPage pageByBudget(const std::vector<int64_t>& sizes, int64_t start, size_t cap,
                          int64_t budget) {
  BudgetedPage page;
  cap = std::min(cap, sizes.size());
  // A start out of range gives an empty page clamped to [0, cap], with returned_bytes left at its
  // default.
  if (start < 0 || static_cast<uint64_t>(start) >= cap) {
    page.begin = page.end = start < 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(start), cap);
    return page;
  }
  page.begin = page.end = static_cast<size_t>(start);
  // Starts at 2 for the brackets. The first item is always taken, even when it alone exceeds the
  // budget, so every call advances. With sizes {10,10,10} and budget 25, the total is 12, then 23,
  // and the third item would make 34, so the page holds two.
  int64_t running = 2;
  while (page.end < cap) {
    bool first = page.end == page.begin;
    int64_t cost = sizes[page.end] + (first ? 0 : 1);
    if (!first && running + cost > budget) break;
    running += cost;
    ++page.end;
  }
  page.returned_bytes = running;
  return page;
}

MatchedItems::MatchedItems(DocumentItems* kept, std::string_view view,
                           const std::vector<const LocalDocManifest*>& docs, DocumentItems::Make make) {
  // Without a store, items live in made_. The reserve above it keeps made_ from reallocating, so
  // the pointers stored in items_ stay valid.
  if (kept) {
    items_ = kept->items(view, docs, make);
  } else {
    made_.reserve(docs.size());
    for (const LocalDocManifest* m : docs) made_.push_back(measuredItem(make(*m)));
    for (const DocumentItems::Item& item : made_) items_.push_back(&item);
  }
  sizes_.reserve(items_.size());
  for (const DocumentItems::Item* item : items_) sizes_.push_back(item->size);
}

// begin and end come from pageByBudget over sizes_, which lines up one to one with items_.
json::Array MatchedItems::page(const BudgetedPage& page) const {
  json::Array out;
  out.reserve(page.count());
  for (size_t i = page.begin; i < page.end; ++i) out.emplace_back(items_[i]->value);
  return out;
}

}  // namespace doclib
