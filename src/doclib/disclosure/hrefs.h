// Paths of the document-library API that the views link to, and the query
// strings that repeat a request.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace doclib {

inline constexpr std::string_view kGuidePath = "/api/doc-library/guide";
inline constexpr std::string_view kIndexMapPath = "/api/doc-library/index-map";
inline constexpr std::string_view kResourcesPath = "/api/doc-library/resources";
inline constexpr std::string_view kRecommendationsPath = "/api/doc-library/recommendations";
inline constexpr std::string_view kImportPath = "/api/doc-library/import";

// Per-document paths; the id is escaped as one path segment.
std::string outlineHref(std::string_view docId);
std::string manifestHref(std::string_view docId);
std::string contentHref(std::string_view docId);

// The command line that reads a document, or one section of it when the
// section id is not empty.
std::string readCommand(std::string_view docId, std::string_view sectionId);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// "" or "?k=v&..." : empty values dropped, a later pair replaces an earlier
// one of the same key, sorted by key, query-component escaped.
std::string buildQueryString(const QueryPairs& pairs);

}  // namespace doclib
