// The document filter that scopes the index map and the resource list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doclib/store/manifest.h"

namespace doclib {

// The query of the index map and the resource list. Empty texts mean no
// constraint.
struct DocQueryFilter {
  std::string Persona;
  std::string ProjectType;
  std::string Board;
  std::string Stack;
  std::string Module;
  std::string Kind;
  std::string Catalog;
  std::string Group;
  std::string Tag;
  std::string Source;
  std::string Intent;   // index map only; also the fallback search text
  std::string Concept;  // index map only
  std::string Q;
  int64_t Limit = 0;  // list only
  std::string Cursor;
  int64_t MaxBytes = 0;
};

// Every member of the filter as one text, two filters giving the same text
// only when they are equal (a key for remembered answers).
std::string filterKey(const DocQueryFilter& filter);

// Exact membership.
bool containsStr(const std::vector<std::string>& list, std::string_view s);

// Whether the document passes the filter. Yanked documents never pass.
bool matchesFilter(const LocalDocManifest& manifest, const DocQueryFilter& filter);

// Whether the filter constrains nothing (blank texts are no constraint), so
// that matchesFilter reads the document's lifecycle status alone.
bool filterReadsStatusOnly(const DocQueryFilter& filter);

}  // namespace doclib
