/*
 * Builds the links that views embed: per-document paths under the resources path, a command line
 * that reads a document, and canonical query strings that let a response repeat its own request.
 */
#include "doclib/disclosure/hrefs.h"

#include <map>

#include "base/url.h"

namespace doclib {

namespace {

// Escaping the id as one segment keeps a '/' from adding a path level, so "a/b" becomes "a%2Fb".
// The leaf is appended as given.
std::string resourceHref(std::string_view docId, std::string_view leaf) {
  std::string href(kResourcesPath);
  href += '/';
  href += url::escapePathSegment(docId);
  href += '/';
  href += leaf;
  return href;
}

}  // namespace

std::string outlineHref(std::string_view docId) { return resourceHref(docId, "outline"); }
std::string manifestHref(std::string_view docId) { return resourceHref(docId, "manifest"); }
std::string contentHref(std::string_view docId) { return resourceHref(docId, "content"); }

// The section flag is added only when a section id is given.
std::string readCommand(std::string_view docId, std::string_view sectionId) {
  std::string cmd = "kelpcli doc read " + std::string(docId);
  if (!sectionId.empty()) cmd += " --section " + std::string(sectionId);
  return cmd;
}

// Keying a std::map by the key gives sorted output and lets the last pair win. Empty values are
// skipped before insertion, so an empty later value leaves the earlier one. The views point into
// pairs, which outlives this call.
std::string buildQueryString(const QueryPairs& pairs) {
  std::map<std::string_view, std::string_view> kept;
  for (const auto& [key, value] : pairs) {
    if (value.empty()) continue;
    kept.insert_or_assign(key, value);
  }
  std::string out;
  for (const auto& [key, value] : kept) {
    out += out.empty() ? '?' : '&';
    out += url::escapeQueryComponent(key);
    out += '=';
    out += url::escapeQueryComponent(value);
  }
  return out;
}

}  // namespace doclib
