/*
 * Builds the L1 answer: the documents passing the filter, paged by item cursor, page size and byte
 * budget. ListDocResources clamps the budget and rejects a malformed cursor before calling
 * answerOverLibrary, which it passes "list\n" plus filterKey(filter) and a callback. listAnswer
 * filters the manifest table in doc id order and gets each item's JSON and size through
 * MatchedItems. It then pages them with pageByBudget and adds budget figures, navigation and, when
 * items remain, a continuation.
 */
#include "doclib/disclosure/resource_list.h"

#include <algorithm>

#include "doclib/disclosure/continuation.h"
#include "doclib/disclosure/cursor.h"
#include "doclib/disclosure/hrefs.h"
#include "doclib/disclosure/paging.h"
#include "doclib/disclosure/view_common.h"
#include "doclib/store/catalogue.h"

namespace doclib {

namespace {

json::Object listItem(const LocalDocManifest& m) {
  json::Object o = json::Object::Record();
  addSummaryHead(o, m);
  o.add("access_model", m.access_policy.model);
  o.add("risk_class", m.risk_class);
  o.add("install_path", m.install_path);
  o.add("when_to_use", m.guide.when_to_use);
  o.add("total_bytes", m.total_bytes);
  o.add("token_estimate", m.token_estimate);
  o.add("section_count", m.section_count);
  o.add("updated_at", m.updated_at);
  o.add("outline_href", outlineHref(m.doc_id));
  o.add("manifest_href", manifestHref(m.doc_id));
  o.add("content_href", contentHref(m.doc_id));
  return o;
}

// Below 1 gives 50; larger limits are held to 200, so 500 gives 200.
int64_t pageSize(int64_t limit) {
  if (limit < 1) return 50;
  return std::min<int64_t>(limit, 200);
}

// Declared here so ListDocResources can call it before its definition.
json::Object listAnswer(const std::map<std::string, LocalDocManifest>& all, DocumentItems* kept,
                        const DocQueryFilter& filter, int64_t budget, const ParsedCursor& cursor);

}  // namespace

ViewResult ListDocResources(const Store& store, const DocQueryFilter& filter) {
  const int64_t budget = clampBudget(filter.MaxBytes);
  const ParsedCursor cursor = parseItemCursor(filter.Cursor);
  if (!cursor.valid) return std::unexpected(invalidItemCursor(filter.Cursor));

  return answerOverLibrary(store, "list\n" + filterKey(filter),
                           [&](const std::map<std::string, LocalDocManifest>& all, DocumentItems* kept) {
                             return listAnswer(all, kept, filter, budget, cursor);
                           });
}

namespace {

json::Object listAnswer(const std::map<std::string, LocalDocManifest>& all, DocumentItems* kept,
                        const DocQueryFilter& filter, int64_t budget, const ParsedCursor& cursor) {
  std::vector<const LocalDocManifest*> matched;
  for (const auto& [id, m] : all)  // ascending doc id
    if (matchesFilter(m, filter)) matched.push_back(&m);
  // Items come from kept under the view "list" where held there, else they are built with
  // listItem.
  const MatchedItems items(kept, "list", matched, listItem);
  const auto total = static_cast<int64_t>(matched.size());
  const std::vector<int64_t>& sizes = items.sizes();

  const int64_t limit = pageSize(filter.Limit);
  // cap is an item index: with total 120, offset 100 and limit 50 it is 120. An offset at or past
  // total yields an empty 2-byte page and, since next stays at or past total, no continuation.
  const size_t cap = cursor.offset >= total ? matched.size()
                                            : static_cast<size_t>(std::min(total, cursor.offset + limit));
  const BudgetedPage page = pageByBudget(sizes, cursor.offset, cap, budget);
  const int64_t next = cursor.offset + static_cast<int64_t>(page.count());
  json::Array pageItems = items.page(page);

  const QueryPairs selfQuery = {
      {"persona", filter.Persona}, {"kind", filter.Kind}, {"catalog", filter.Catalog}, {"q", filter.Q}};
  json::Object answer = json::Object::Map();
  answer.set("ok", true);
  answer.set("level", "L1");
  answer.set("total", total);
  answer.set("items", std::move(pageItems));
  // Reports the budget, the page's compact length, the compact length of the whole matched list,
  // and whether items remain.
  answer.set("budget", DocBudgetInfo{budget, page.returned_bytes, compactArrayLength(sizes), next < total}.toJson());
  answer.set("nav", json::makeMap({{"up", kIndexMapPath},
                                   {"self", std::string(kResourcesPath) + buildQueryString(selfQuery)}}));
  // For example, with total 120, offset 100 and 15 items fitting the budget, next is 115 and 5
  // remain; the next link repeats the filter with the effective limit and cursor 115.
  if (next < total) {
    const QueryPairs nextQuery = {
        {"persona", filter.Persona}, {"kind", filter.Kind},     {"catalog", filter.Catalog},
        {"group", filter.Group},     {"tag", filter.Tag},       {"source", filter.Source},
        {"q", filter.Q},             {"limit", std::to_string(limit)}, {"cursor", itemCursor(next)}};
    DocContinuation c;
    c.strategy = kCursorPagination;
    c.remaining_items = total - next;
    c.next = DocContinuationNext{"GET", itemCursor(next), std::string(kResourcesPath) + buildQueryString(nextQuery)};
    answer.set("continuation", c.toJson());
  }
  return answer;
}

}  // namespace

}  // namespace doclib
