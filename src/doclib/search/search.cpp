#include "doclib/search/search.h"

#include <algorithm>

#include "base/utf8.h"
#include "doclib/disclosure/continuation.h"
#include "doclib/disclosure/cursor.h"
#include "doclib/disclosure/hrefs.h"
#include "doclib/disclosure/paging.h"
#include "doclib/search/hit_block.h"
#include "doclib/search/index.h"
#include "doclib/search/query.h"
#include "doclib/store/catalogue.h"
#include "doclib/store/derived_index.h"

namespace doclib {

namespace {

int64_t pageSize(int64_t limit) {
  if (limit < 1) return 10;
  return std::min<int64_t>(limit, 100);
}

DocErrorEnvelope emptyQuery() {
  return DocErrorEnvelope::make(400, "empty_query",
                                "The search query is blank. Give one or more words, a \"quoted phrase\" or "
                                "a prefix ending in *.");
}

DocErrorEnvelope searchFailed(const std::string& why) {
  return DocErrorEnvelope::make(500, "search_failed", "The search index could not be used: " + why);
}

// Names the library states the search index may remember.
constexpr std::string_view kIndexPurpose = "search-index";

json::Object hitJson(const search::SectionHit& h) {
  const bool whole = h.section_id.empty();  // text before the first heading
  json::Object o = json::Object::Record();
  o.add("doc_id", h.doc_id);
  o.add("title", h.doc_title);
  o.add("section_id", whole ? json::Value() : json::Value(h.section_id));
  o.add("section_title", whole ? json::Value() : json::Value(h.section_title));
  o.add("snippet", h.snippet);
  o.add("score", h.score);
  // Without a section, the href reads the whole body.
  o.add("token_estimate", whole ? h.doc_token_estimate : h.token_estimate);
  const std::string sectionHref = contentHref(h.doc_id) + buildQueryString({{"section", h.section_id}});
  const std::string sectionCmd = readCommand(h.doc_id, h.section_id);
  if (h.block_cursor < 0) {
    o.add("href", sectionHref);
    o.add("cli_cmd", sectionCmd);
  } else {
    // The hit reads from the block holding the match; the whole section
    // stays one step away.
    const std::string cursor = h.block_cursor > 0 ? byteCursor(h.block_cursor) : "";
    const std::string budget = h.block_max_bytes != kDefaultBudget ? std::to_string(h.block_max_bytes) : "";
    o.add("href", contentHref(h.doc_id) +
                      buildQueryString({{"section", h.section_id}, {"cursor", cursor}, {"max_bytes", budget}}));
    std::string cmd = sectionCmd;
    if (!cursor.empty()) cmd += " --cursor " + cursor;
    if (!budget.empty()) cmd += " --max-bytes " + budget;
    o.add("cli_cmd", cmd);
    o.add("block_cursor", byteCursor(h.block_cursor));
    o.add("block_bytes", h.block_bytes);
  }
  o.add("section_href", sectionHref);
  o.add("section_cli_cmd", sectionCmd);
  return o;
}

}  // namespace

void RefreshSearchIndex(const Store& store) {
  if (!derivedIndexEnabled()) return;
  LibrarySnapshot library(store);
  if (library.folderKey(kIndexPurpose).empty()) return;
  search::ManifestOrigins origins;
  const std::map<std::string, LocalDocManifest> manifests = library.manifests(&origins);
  search::updateIndex(store, manifests, origins, library.folderKey(kIndexPurpose));
}

ViewResult SearchLibrary(const Store& store, const DocQueryFilter& filter, std::string_view query) {
  // What the parser reads, and so what the answer echoes and its hrefs
  // repeat: a longer text would only be sent back and forth unread.
  const std::string text(utf8::trim(search::usedQueryText(utf8::trim(query))));
  if (text.empty()) return std::unexpected(emptyQuery());
  const int64_t budget = clampBudget(filter.MaxBytes);
  const ParsedCursor cursor = parseItemCursor(filter.Cursor);
  if (!cursor.valid) return std::unexpected(invalidItemCursor(filter.Cursor));
  const int64_t limit = pageSize(filter.Limit);

  // The scope reads no more than search::scopePart keeps: a search takes no
  // search text of the list's kind and no concept.
  DocQueryFilter scope = filter;
  scope.Q.clear();
  scope.Intent.clear();
  scope.Concept.clear();
  const search::Allowed allowed = [&](const LocalDocManifest& m) { return matchesFilter(m, scope); };
  const std::vector<search::SearchTerm> terms = search::parseSearchQuery(text);
  const std::string match = search::matchExpression(terms);
  // A hit placed in its block takes its snippet from there.
  search::HitPlacer placer(store, terms);
  const search::PlaceHit place = [&](search::SectionHit& h) { return placer.place(h); };
  // While the index holds exactly the library as it is, the manifests need
  // not be loaded, nor even examined: the manifests directory names the set
  // of files, and a document with hits has its own files checked.
  LibrarySnapshot library(store);
  std::optional<search::HitPage> found =
      search::searchInSync(store, library.folderKey(kIndexPurpose), match, allowed, filterReadsStatusOnly(scope),
                           cursor.offset, limit, place);
  if (!found) {
    search::ManifestOrigins origins;
    const std::map<std::string, LocalDocManifest> manifests = library.manifests(&origins);
    auto searched = search::searchSections(store, manifests, origins, library.folderKey(kIndexPurpose), match,
                                           allowed, cursor.offset, limit, place);
    if (!searched) return std::unexpected(searchFailed(searched.error()));
    found = std::move(*searched);
  }

  json::Array items;
  for (const search::SectionHit& h : found->hits) items.emplace_back(hitJson(h));
  const int64_t total = found->total;
  const std::vector<int64_t> sizes = measureItems(items);
  const BudgetedPage page = pageByBudget(sizes, 0, items.size(), budget);
  const int64_t next = cursor.offset + static_cast<int64_t>(page.count());
  json::Array pageItems(std::make_move_iterator(items.begin() + page.begin),
                        std::make_move_iterator(items.begin() + page.end));

  auto searchHref = [&](const QueryPairs& extra) {
    QueryPairs q = {{"q", text},          {"persona", filter.Persona}, {"board", filter.Board},
                    {"kind", filter.Kind}, {"catalog", filter.Catalog}, {"group", filter.Group},
                    {"tag", filter.Tag},   {"source", filter.Source},
                    {"max_bytes", budget != kDefaultBudget ? std::to_string(budget) : ""}};
    q.insert(q.end(), extra.begin(), extra.end());
    return std::string(kSearchPath) + buildQueryString(q);
  };
  json::Object answer = json::Object::Map();
  answer.set("ok", true);
  answer.set("level", "L1");
  answer.set("query", text);
  answer.set("total_hits", total);
  answer.set("hits", std::move(pageItems));
  answer.set("budget", DocBudgetInfo{budget, page.returned_bytes, compactArrayLength(sizes), next < total}.toJson());
  answer.set("nav", json::makeMap({{"up", kIndexMapPath}, {"self", searchHref({})}}));
  if (next < total) {
    DocContinuation c;
    c.strategy = kCursorPagination;
    c.remaining_items = total - next;
    c.next = DocContinuationNext{"GET", itemCursor(next),
                                 searchHref({{"limit", std::to_string(limit)}, {"cursor", itemCursor(next)}})};
    answer.set("continuation", c.toJson());
  }
  return answer;
}

}  // namespace doclib
