#include "web/library.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "doclib/disclosure/disclosure.h"
#include "doclib/disclosure/hrefs.h"
#include "doclib/intake/intake.h"
#include "doclib/search/search.h"
#include "doclib/store/blobs.h"
#include "doclib/store/catalogue.h"

namespace web {

Answer Library::indexMap(const doclib::DocQueryFilter& filter) const { return doclib::GetDocIndexMap(store_, filter); }

Answer Library::list(const doclib::DocQueryFilter& filter) const { return doclib::ListDocResources(store_, filter); }

Answer Library::search(const doclib::DocQueryFilter& filter, std::string_view query) const {
  return doclib::SearchLibrary(store_, filter, query);
}

Answer Library::outline(std::string_view docId) const {
  Answer answer = doclib::GetDocOutline(store_, docId);
  if (!answer) return answer;
  json::Value* sections = answer->find("sections");
  if (!sections || !sections->isArray()) return answer;
  for (json::Value& section : sections->asArray()) {
    if (!section.isObject()) continue;
    std::string id(section.getString("section_id"));
    section.asObject().set("cli_cmd", doclib::readCommand(answer->find("doc_id")->asString(), id));
  }
  return answer;
}

Answer Library::manifest(std::string_view docId) const { return doclib::GetDocManifest(store_, docId); }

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
  std::string from, to, type;
};

// The graph of prerequisites (from the document to what it needs first)
// and relations among the documents passing the filter, cut to the best
// connected maxNodes documents.
json::Object documentGraph(const std::map<std::string, doclib::LocalDocManifest>& all,
                           const doclib::DocQueryFilter& filter, size_t maxNodes) {
  std::vector<Edge> edges;
  std::map<std::string, size_t> degree;
  for (const auto& [id, m] : all) {
    if (!doclib::matchesFilter(m, filter)) continue;
    auto add = [&](const std::string& to, const std::string& type) {
      if (to == id || !all.contains(to)) return;
      edges.push_back({id, to, type});
      ++degree[id];
      ++degree[to];
    };
    for (const std::string& pre : m.guide.prerequisites) add(pre, "prerequisite");
    for (const auto& rel : m.guide.relations) add(rel.target_id, rel.type);
  }
  std::vector<std::pair<size_t, std::string>> ranked;
  for (const auto& [id, d] : degree) ranked.push_back({d, id});
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (ranked.size() > maxNodes) ranked.resize(maxNodes);
  std::map<std::string, bool> chosen;
  for (const auto& r : ranked) chosen[r.second] = true;
  json::Array nodes, links;
  for (const auto& [id, yes] : chosen) {
    const doclib::LocalDocManifest& m = all.at(id);
    nodes.push_back(json::makeRecord({{"id", id}, {"title", m.title}, {"kind", m.kind}}));
  }
  for (const Edge& e : edges)
    if (chosen.contains(e.from) && chosen.contains(e.to))
      links.push_back(json::makeRecord({{"from", e.from}, {"to", e.to}, {"type", e.type}}));
  return json::makeRecord({{"nodes", std::move(nodes)}, {"edges", std::move(links)},
                           {"connected", static_cast<int64_t>(degree.size())}});
}

}  // namespace

json::Object Library::overviewFacts(const doclib::DocQueryFilter& filter, size_t maxNodes) const {
  std::string key = "web-overview " + std::to_string(maxNodes) + " " + doclib::filterKey(filter);
  return doclib::answerOverLibrary(store_, key, [&](const std::map<std::string, doclib::LocalDocManifest>& all) {
    json::Object kinds = json::Object::Map(), sources = json::Object::Map(), statuses = json::Object::Map();
    for (const auto& [id, m] : all) {
      count(kinds, m.kind);
      count(sources, m.source);
      count(statuses, m.lifecycle_status);
    }
    return json::makeRecord({{"total", static_cast<int64_t>(all.size())},
                             {"by_kind", std::move(kinds)},
                             {"by_source", std::move(sources)},
                             {"by_status", std::move(statuses)},
                             {"graph", documentGraph(all, filter, maxNodes)}});
  });
}

bool Library::exists(std::string_view docId) const { return doclib::GetLibraryManifest(store_, docId).has_value(); }

std::string Library::readCommand(std::string_view docId) const { return doclib::readCommand(docId, ""); }

Answer Library::importPath(const std::string& path, bool overwrite, bool dryRun) const {
  Answer answer = doclib::ImportLocalDocumentPath(store_, path, overwrite, dryRun);
  if (answer && !dryRun) doclib::RefreshSearchIndex(store_);
  return answer;
}

std::vector<TreeImport> Library::importTree(const std::string& dir, bool overwrite, bool dryRun) const {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::string name = entry.path().filename().string();
    if (entry.is_symlink(ec)) continue;
    if (entry.is_directory(ec)) {
      if (name.starts_with(".")) it.disable_recursion_pending();
      continue;
    }
    if (entry.is_regular_file(ec) && entry.path().extension() == ".md") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<TreeImport> out;
  for (const std::string& path : paths)
    out.push_back({path, doclib::ImportLocalDocumentPath(store_, path, overwrite, dryRun)});
  if (!dryRun && !out.empty()) doclib::RefreshSearchIndex(store_);
  return out;
}

Answer Library::remove(std::string_view docId) const {
  Answer answer = doclib::RemoveLibraryDocument(store_, docId);
  if (answer) doclib::RefreshSearchIndex(store_);
  return answer;
}

json::Object Library::validate() const { return doclib::ValidateAllLibraryDocuments(store_); }

}  // namespace web
