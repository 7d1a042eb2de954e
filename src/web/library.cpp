#include "web/library.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/doc_intake.h"
#include "core/doc_views.h"
#include "doclib/disclosure/disclosure.h"
#include "doclib/disclosure/hrefs.h"
#include "doclib/intake/intake.h"
#include "doclib/search/search.h"
#include "doclib/store/blobs.h"
#include "doclib/store/catalogue.h"

namespace web {

namespace {

// A failing answer carries the envelope's members ("ok" false, "status",
// "error_code", "error", "retryable", "details", "action_hint"); read back,
// the pages show it as they show any refusal.
std::string textOf(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v && v->isString() ? v->asString() : std::string();
}

doclib::DocErrorEnvelope envelopeOf(const json::Object& body) {
  doclib::DocErrorEnvelope e = doclib::DocErrorEnvelope::make(0, "", "");
  if (const json::Value* status = body.find("status"); status && status->isInt()) e.status = status->asInt();
  e.error_code = textOf(body, "error_code");
  e.error = textOf(body, "error");
  const json::Value* retryable = body.find("retryable");
  e.retryable = retryable && retryable->isBool() && retryable->asBool();
  if (const json::Value* details = body.find("details"); details && details->isObject())
    e.details = details->asObject();
  if (const json::Value* hint = body.find("action_hint"); hint && hint->isObject()) {
    const json::Object& h = hint->asObject();
    e.action_hint = doclib::DocActionHint{textOf(h, "type"), textOf(h, "method"), textOf(h, "href"), textOf(h, "note")};
  }
  return e;
}

// The core's answer as the pages take it: the object, or the envelope when
// the operation refused.
Answer pageAnswer(core::Answer answer) {
  if (answer.failed() && answer.body.find("error_code")) return std::unexpected(envelopeOf(answer.body));
  return std::move(answer.body);
}

// Persona and board scope a view as the active project does; the rest of
// the page's filter counts as typed.
core::AutoContext contextOf(const doclib::DocQueryFilter& f) {
  core::AutoContext ctx;
  ctx.persona = f.Persona;
  ctx.board = f.Board;
  return ctx;
}

core::DocFilter filterOf(const doclib::DocQueryFilter& f) {
  core::DocFilter out;
  out.projectType = f.ProjectType;
  out.stack = f.Stack;
  out.module = f.Module;
  out.kind = f.Kind;
  out.catalog = f.Catalog;
  out.group = f.Group;
  out.tag = f.Tag;
  out.source = f.Source;
  out.q = f.Q;
  out.cursor = f.Cursor;
  out.maxBytes = std::to_string(f.MaxBytes);
  return out;
}

}  // namespace

Answer Library::indexMap(const doclib::DocQueryFilter& filter) const {
  return pageAnswer(core::runIndexMap(library_, {contextOf(filter), filterOf(filter), filter.Intent, filter.Concept}));
}

Answer Library::list(const doclib::DocQueryFilter& filter) const {
  return pageAnswer(core::runList(library_, {contextOf(filter), filterOf(filter), std::to_string(filter.Limit)}));
}

Answer Library::search(const doclib::DocQueryFilter& filter, std::string_view query) const {
  return pageAnswer(
      core::runSearch(library_, {contextOf(filter), filterOf(filter), std::string(query), std::to_string(filter.Limit)}));
}

Answer Library::outline(std::string_view docId) const {
  return pageAnswer(core::runOutline(library_, {std::string(docId), true}));
}

Answer Library::manifest(std::string_view docId) const {
  return pageAnswer(core::runManifest(library_, {std::string(docId)}));
}

// The text of one package file, for the page and for downloads: the read
// operation answers budgeted slices of Markdown, not a file as stored.
std::expected<DocFile, doclib::DocErrorEnvelope> Library::file(std::string_view docId,
                                                               std::string_view relPath) const {
  auto text = doclib::GetLibraryDocumentFileText(store_, docId, relPath);
  if (!text) return std::unexpected(std::move(text.error()));
  DocFile out{text->rel_path, "", std::move(text->text), std::move(text->body)};
  for (const auto& entry : text->manifest.files)
    if (entry.rel_path == out.relPath) out.mediaType = entry.media_type;
  if (out.mediaType.empty()) out.mediaType = doclib::mediaTypeForPath(out.relPath);
  return out;
}

namespace {

void count(json::Object& counts, const std::string& key) {
  std::string k = key.empty() ? "(none)" : key;
  if (json::Value* v = counts.find(k)) {
    *v = json::Value(v->asInt() + 1);
  } else {
    counts.set(k, json::Value(1));
  }
}

struct Edge {
  std::string_view from, to, type;
};

// The graph of prerequisites (from the document to what it needs first)
// and relations among the documents passing the filter, cut to the best
// connected maxNodes documents (the lower id first among equals).
json::Object documentGraph(const std::map<std::string, doclib::LocalDocManifest>& all,
                           const doclib::DocQueryFilter& filter, size_t maxNodes) {
  std::vector<Edge> edges;
  std::unordered_map<std::string_view, size_t> degree;
  for (const auto& [id, m] : all) {
    if (!doclib::matchesFilter(m, filter)) continue;
    auto add = [&](const std::string& to, std::string_view type) {
      if (to == id || !all.contains(to)) return;
      edges.push_back({id, to, type});
      ++degree[id];
      ++degree[to];
    };
    for (const std::string& pre : m.guide.prerequisites) add(pre, "prerequisite");
    for (const auto& rel : m.guide.relations) add(rel.target_id, rel.type);
  }
  std::vector<std::pair<size_t, std::string_view>> ranked;
  ranked.reserve(degree.size());
  for (const auto& [id, d] : degree) ranked.push_back({d, id});
  std::sort(ranked.begin(), ranked.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  if (ranked.size() > maxNodes) ranked.resize(maxNodes);
  std::set<std::string_view> chosen;
  for (const auto& r : ranked) chosen.insert(r.second);
  json::Array nodes, links;
  for (std::string_view id : chosen) {
    const doclib::LocalDocManifest& m = all.find(std::string(id))->second;
    nodes.push_back(json::makeRecord({{"id", m.doc_id}, {"title", m.title}, {"kind", m.kind}}));
  }
  for (const Edge& e : edges)
    if (chosen.contains(e.from) && chosen.contains(e.to))
      links.push_back(json::makeRecord({{"from", std::string(e.from)}, {"to", std::string(e.to)},
                                        {"type", std::string(e.type)}}));
  return json::makeRecord({{"nodes", std::move(nodes)}, {"edges", std::move(links)},
                           {"connected", static_cast<int64_t>(degree.size())}});
}

// Counts over every stored document: total, by kind, source and status.
json::Object libraryCounts(const std::map<std::string, doclib::LocalDocManifest>& all) {
  json::Object kinds = json::Object::Map(), sources = json::Object::Map(), statuses = json::Object::Map();
  for (const auto& [id, m] : all) {
    count(kinds, m.kind);
    count(sources, m.source);
    count(statuses, m.lifecycle_status);
  }
  return json::makeRecord({{"total", static_cast<int64_t>(all.size())},
                           {"by_kind", std::move(kinds)},
                           {"by_source", std::move(sources)},
                           {"by_status", std::move(statuses)}});
}

}  // namespace

// Counts over every stored document and the graph between them are the
// overview's own; no operation answers them, so they are drawn from the
// library's table of manifests, once per state of it where it is kept.
json::Object Library::overviewFacts(const doclib::DocQueryFilter& filter, size_t maxNodes) const {
  std::string key = "web-overview " + std::to_string(maxNodes) + " " + doclib::filterKey(filter);
  return doclib::answerOverLibrary(
      store_, key, [&](const std::map<std::string, doclib::LocalDocManifest>& all, doclib::DocumentItems* kept) {
        json::Object facts = kept ? *kept->whole("web-counts", [&] { return libraryCounts(all); }) : libraryCounts(all);
        facts.add("graph", kept ? *kept->whole(key, [&] { return documentGraph(all, filter, maxNodes); })
                                : documentGraph(all, filter, maxNodes));
        return facts;
      });
}

// A yes or no for a link, asked once per link of a page: a whole manifest
// answer would be built only to be thrown away.
bool Library::exists(std::string_view docId) const { return doclib::GetLibraryManifest(store_, docId).has_value(); }

std::string Library::readCommand(std::string_view docId) const { return doclib::readCommand(docId, ""); }

Answer Library::importPath(const std::string& path, bool overwrite, bool dryRun) const {
  return pageAnswer(core::runImport(library_, {path, std::nullopt, overwrite, dryRun}));
}

// The tree import's answer as printed: its report, or the refusal whose
// details hold the same report.
json::Object Library::importTree(const std::string& dir, const std::string& prefix, bool dryRun,
                                 bool skipRefused) const {
  core::ImportTreeRequest request;
  request.dir = dir;
  request.prefix = prefix;
  request.dry_run = dryRun;
  request.skip_refused = skipRefused;
  return core::runImportTree(library_, request).body;
}

Answer Library::remove(std::string_view docId) const {
  return pageAnswer(core::runRemove(library_, {std::string(docId)}));
}

doclib::LibraryValidation Library::validate() const { return doclib::ValidateLibraryDocuments(store_); }

std::vector<files::DirWatch::Folder> Library::inputFolders() const { return doclib::libraryInputFolders(store_); }

}  // namespace web
