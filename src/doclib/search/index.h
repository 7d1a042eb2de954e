// The search index: every section of every readable document in an FTS5
// table of the derived index (index.sqlite), brought up to date on each call
// by comparing manifest digests. When the file cannot be used (the derived
// index is off, the store has no directory, another process holds the
// write lock, the file is damaged) the same index is built in memory for the
// call, so the answer never depends on it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "doclib/store/manifest.h"
#include "doclib/store/store.h"

namespace doclib::search {

struct SectionHit {
  std::string doc_id;
  std::string section_id;  // "" for text before the first heading
  std::string section_title;
  int64_t token_estimate = 0;
  double score = 0;  // higher is better
  std::string snippet;
};

struct HitPage {
  int64_t total = 0;             // hits of allowed documents
  std::vector<SectionHit> hits;  // [offset, offset + count) of them, best first
};

using Manifests = std::map<std::string, LocalDocManifest>;

// Runs an FTS5 match expression (see matchExpression) over the sections of
// every manifest given, keeps the hits of documents `allowed` accepts, and
// returns the requested slice with snippets. Ties keep document and section
// order. An error only when even the in-memory index fails.
std::expected<HitPage, std::string> searchSections(const Store& store, const Manifests& manifests,
                                                   const std::string& match,
                                                   const std::function<bool(const std::string&)>& allowed,
                                                   int64_t offset, int64_t count);

}  // namespace doclib::search
