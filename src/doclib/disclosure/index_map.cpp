// The L0 index map.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/files.h"
#include "base/parallel.h"
#include "base/utf8.h"
#include "doclib/disclosure/continuation.h"
#include "doclib/disclosure/cursor.h"
#include "doclib/disclosure/guide.h"
#include "doclib/disclosure/hrefs.h"
#include "doclib/disclosure/paging.h"
#include "doclib/disclosure/task_routes.h"
#include "doclib/disclosure/view_common.h"
#include "doclib/store/catalogue.h"

namespace doclib {

namespace {

using Matched = std::vector<const LocalDocManifest*>;

json::Object indexNode(const LocalDocManifest& m) {
  json::Array relations;
  for (const DocGuideRelation& r : m.guide.relations) relations.emplace_back(r.toJson());
  json::Object o = json::Object::Record();
  addSummaryHead(o, m);
  o.add("risk_class", m.risk_class);
  o.add("total_bytes", m.total_bytes);
  o.add("token_estimate", m.token_estimate);
  o.add("section_count", m.section_count);
  o.add("when_to_use", m.guide.when_to_use);
  o.add("when_not_to_use", m.guide.when_not_to_use);
  o.add("prerequisites", json::stringArray(m.guide.prerequisites));
  o.add("relations", std::move(relations));
  o.add("outline_href", outlineHref(m.doc_id));
  o.add("manifest_href", manifestHref(m.doc_id));
  return o;
}

// The curated first reads for a persona, in order.
const std::vector<std::string>& startHereCandidates(std::string_view persona) {
  static const std::vector<std::string> arm = {"common.agent-workflow", "type.arm-embedded-app",
                                               "type.arm-nuv-deploy-spec", "kelp.manual.getting-started"};
  static const std::vector<std::string> desktop = {"common.agent-workflow", "type.desktop-app",
                                                   "common.ui-style-guide", "kelp.manual.getting-started"};
  static const std::vector<std::string> other = {"common.agent-workflow", "common.ui-style-guide",
                                                 "common.harness-docs-hygiene",
                                                 "kelp.manual.getting-started"};
  if (persona == "kelp-arm") return arm;
  if (persona == "kelp-desktop") return desktop;
  return other;
}

// The matched documents by id: those of the table that pass the filter.
class MatchedById {
 public:
  MatchedById(const std::map<std::string, LocalDocManifest>& all, const DocQueryFilter& filter)
      : all_(all), filter_(filter) {}
  const LocalDocManifest* find(const std::string& id) const {
    auto it = all_.find(id);
    return it != all_.end() && matchesFilter(it->second, filter_) ? &it->second : nullptr;
  }

 private:
  const std::map<std::string, LocalDocManifest>& all_;
  const DocQueryFilter& filter_;
};

json::Array startHere(std::string_view persona, const MatchedById& byId) {
  json::Array entries;
  for (const std::string& id : startHereCandidates(persona)) {
    const LocalDocManifest* m = byId.find(id);
    if (!m) continue;
    entries.emplace_back(json::makeMap({{"id", m->doc_id},
                                        {"title", m->title},
                                        {"why", m->guide.when_to_use},
                                        {"outline_href", outlineHref(m->doc_id)}}));
  }
  return entries;
}

json::Array taskRoutes(std::string_view persona, const std::string& intent, const MatchedById& byId) {
  json::Array routes;
  for (const TaskRoute& route : builtinTaskRoutes()) {
    if (!persona.empty() && !std::count(route.personas.begin(), route.personas.end(), persona)) continue;
    if (!routeMatchesIntent(route, intent)) continue;
    TaskRoute kept = route;
    std::erase_if(kept.read_order, [&](const TaskRouteStep& s) { return !byId.find(s.id); });
    routes.emplace_back(kept.toJson());
  }
  return routes;
}

// The concept index, and in bytes the length of its compact JSON, counted
// as it is built rather than by printing it.
json::Object conceptIndex(const Matched& matched, int64_t& bytes) {
  // Gathered by hash, then put in the index's order: a library has far
  // fewer concepts than mentions of them.
  std::unordered_map<std::string, std::vector<const std::string*>> byTerm;
  for (const LocalDocManifest* m : matched) {
    for (const std::string& term : m->guide.concepts) {
      std::vector<const std::string*>& ids = byTerm[utf8::toLower(term)];
      // Documents arrive in order, so a repeat can only be the last entry.
      if (!ids.empty() && *ids.back() == m->doc_id) continue;
      ids.push_back(&m->doc_id);
    }
  }
  std::vector<std::pair<std::string, std::vector<const std::string*>>> index(
      std::make_move_iterator(byTerm.begin()), std::make_move_iterator(byTerm.end()));
  std::sort(index.begin(), index.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Object o = json::Object::Map();
  std::string quoted;
  auto quotedSize = [&](std::string_view text) {
    quoted.clear();
    json::appendQuoted(quoted, text);
    return static_cast<int64_t>(quoted.size());
  };
  bytes = 2 + (index.empty() ? 0 : static_cast<int64_t>(index.size()) - 1);  // {} and the commas
  for (auto& [term, ids] : index) {
    // "term":[{"id":"..."},...]
    bytes += quotedSize(term) + 1 + 2 + static_cast<int64_t>(ids.size()) - 1;
    json::Array entries;
    entries.reserve(ids.size());
    for (const std::string* id : ids) {
      bytes += 7 + quotedSize(*id);
      entries.emplace_back(json::makeMap({{"id", *id}}));
    }
    o.add(term, std::move(entries));
  }
  return o;
}

// The sorted distinct values of a list member of the matched documents, at
// most limit of them.
std::vector<std::string> distinctSorted(const Matched& matched,
                                        std::vector<std::string> LocalDocManifest::*list, size_t limit) {
  std::unordered_set<std::string_view> values;
  for (const LocalDocManifest* m : matched) values.insert((m->*list).begin(), (m->*list).end());
  std::vector<std::string_view> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  if (sorted.size() > limit) sorted.resize(limit);
  std::vector<std::string> out(sorted.begin(), sorted.end());
  return out;
}

DocContinuationNarrow narrowBy(const Matched& matched) {
  DocContinuationNarrow narrow;
  std::set<std::string_view> catalogs;
  const std::string* last = nullptr;
  for (const LocalDocManifest* m : matched) {
    // Neighbours by id tend to share a catalog: one lookup per run of them.
    if (last && *last == m->catalog) continue;
    catalogs.insert(m->catalog);
    last = &m->catalog;
  }
  narrow.catalogs.assign(catalogs.begin(), catalogs.end());
  narrow.groups = distinctSorted(matched, &LocalDocManifest::groups, 12);
  narrow.tags = distinctSorted(matched, &LocalDocManifest::tags, 16);
  narrow.personas = {"kelp-arm", "kelp-desktop"};
  return narrow;
}

// "idx_" and the first 16 hex digits of the SHA-256 over "id:version:source"
// lines of the matched documents, quoted.
std::string matchedSetEtag(const Matched& matched) {
  std::string text;
  for (const LocalDocManifest* m : matched) {
    if (!text.empty()) text += '\n';
    text += m->doc_id + ':' + m->version + ':' + m->source;
  }
  return "\"idx_" + files::sha256Hex(text).substr(0, 16) + "\"";
}

std::string indexMapHref(const DocQueryFilter& f, int64_t cursor, int64_t budget) {
  QueryPairs pairs = {
      {"persona", f.Persona}, {"project_type", f.ProjectType}, {"board", f.Board},
      {"catalog", f.Catalog}, {"group", f.Group},              {"tag", f.Tag},
      {"intent", f.Intent},   {"concept", f.Concept},          {"source", f.Source},
      {"cursor", cursor > 0 ? itemCursor(cursor) : ""},
      {"max_bytes", budget != kDefaultBudget ? std::to_string(budget) : ""},
  };
  return std::string(kIndexMapPath) + buildQueryString(pairs);
}

// What is left of the budget for nodes once the first page's header is
// paid for; the header never takes more than 55% and nodes get at least 512.
int64_t nodeBudget(int64_t budget, int64_t headerBytes) {
  auto headerShare = static_cast<int64_t>(std::min(static_cast<double>(headerBytes), budget * 0.55));
  return std::max<int64_t>(budget - headerShare, 512);
}

json::Object indexMapAnswer(const std::map<std::string, LocalDocManifest>& all, DocumentItems* kept,
                            const DocQueryFilter& filter, int64_t budget, const ParsedCursor& cursor);

// From this many matched documents on, the concept index is drawn on a
// thread of its own.
constexpr size_t kDrawnAlone = 2000;

}  // namespace

ViewResult GetDocIndexMap(const Store& store, const DocQueryFilter& filter) {
  const int64_t budget = clampBudget(filter.MaxBytes);
  const ParsedCursor cursor = parseItemCursor(filter.Cursor);
  if (!cursor.valid) {
    return std::unexpected(invalidItemCursor(filter.Cursor).withHint(DocActionHint::lookupIndexMap()));
  }

  return answerOverLibrary(store, "index-map\n" + filterKey(filter),
                           [&](const std::map<std::string, LocalDocManifest>& all, DocumentItems* kept) {
                             return indexMapAnswer(all, kept, filter, budget, cursor);
                           });
}

namespace {

json::Object indexMapAnswer(const std::map<std::string, LocalDocManifest>& all, DocumentItems* kept,
                            const DocQueryFilter& filter, int64_t budget, const ParsedCursor& cursor) {
  json::Object bySource = json::makeMap({{"bundled", 0}, {"imported", 0}, {"downloaded", 0}});
  Matched matched;
  for (const auto& [id, m] : all) {  // ascending doc id
    json::Value* count = bySource.find(m.source);
    if (count) *count = count->asInt() + 1;
    else bySource.set(m.source, 1);
    if (!matchesFilter(m, filter)) continue;
    matched.push_back(&m);
  }

  // The concept index is by far the largest part: its length is counted,
  // not printed, and for a large library it is drawn on another thread
  // while this one takes the nodes, the etag and what narrows the rest.
  int64_t indexBytes = 0;
  const bool large = matched.size() >= kDrawnAlone;
  json::Object index;
  std::optional<parallel::Background> drawing;
  if (large) drawing.emplace([&] { index = conceptIndex(matched, indexBytes); });

  const MatchedItems nodes(kept, "index-map", matched, indexNode);
  const std::vector<int64_t>& sizes = nodes.sizes();
  std::string etag = matchedSetEtag(matched);
  std::optional<DocContinuationNarrow> narrow;
  if (large) narrow = narrowBy(matched);

  const std::string persona(utf8::trim(filter.Persona));
  const std::string intent = utf8::toLower(utf8::trim(filter.Intent));
  const MatchedById byId(all, filter);
  json::Object header = json::makeRecord({{"start_here", startHere(persona, byId)},
                                          {"task_routes", taskRoutes(persona, intent, byId)},
                                          {"concept_index", json::Object::Map()}});
  if (drawing) drawing->join();
  else index = conceptIndex(matched, indexBytes);
  const auto headerBytes = static_cast<int64_t>(json::writeCompact(header).size()) - 2 + indexBytes;
  *header.find("concept_index") = std::move(index);

  const BudgetedPage page = pageByBudget(sizes, cursor.offset, sizes.size(), nodeBudget(budget, headerBytes));
  const auto matchedCount = static_cast<int64_t>(matched.size());
  const int64_t next = cursor.offset + static_cast<int64_t>(page.count());
  json::Array pageNodes = nodes.page(page);

  json::Object answer = json::Object::Map();
  answer.set("ok", true);
  answer.set("level", "L0");
  answer.set("schema_version", kLibrarySchemaVersion);
  answer.set("etag", std::move(etag));
  answer.set("counts", json::makeMap({{"total_documents", static_cast<int64_t>(all.size())},
                                      {"matched_documents", matchedCount},
                                      {"returned_documents", static_cast<int64_t>(page.count())},
                                      {"by_source", std::move(bySource)}}));
  // The curated parts belong to the first page only.
  if (cursor.offset == 0) {
    for (json::Member& member : header.members()) answer.set(member.key, std::move(member.value));
  } else {
    answer.set("start_here", json::Array{});
    answer.set("task_routes", json::Array{});
    answer.set("concept_index", json::Object::Map());
  }
  answer.set("nodes", std::move(pageNodes));
  answer.set("budget", DocBudgetInfo{budget, page.returned_bytes, compactArrayLength(sizes),
                                     next < matchedCount}
                           .toJson());
  answer.set("nav", json::makeMap({{"up", kGuidePath}, {"self", indexMapHref(filter, cursor.offset, budget)}}));
  if (next < matchedCount) {
    DocContinuation c;
    c.strategy = kCursorPagination;
    c.remaining_items = matchedCount - next;
    c.next = DocContinuationNext{"GET", itemCursor(next), indexMapHref(filter, next, budget)};
    c.narrow_by = narrow ? std::move(*narrow) : narrowBy(matched);
    answer.set("continuation", c.toJson());
  }
  return answer;
}

}  // namespace

}  // namespace doclib
