// One page of an imported tree turned into a document: its id, the text as
// stored (links between pages rewritten, a heading supplied where the page
// has none) and the metadata its front matter gives or that is derived.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace doclib {

// "<prefix>.<slug>": the relative path without its extension, each folder a
// dot-separated part, lower-cased, every run of other characters than
// letters, digits and "_" one "-".
std::string treeDocId(std::string_view prefix, std::string_view relPath);

// The front matter's sidebar_position, when it gives a number.
std::optional<double> sidebarPosition(const json::Object& frontmatter);

// The first paragraph of a Markdown body as plain text, shortened at a word
// boundary to at most maxBytes (with "…" when cut); "" when there is none.
std::string firstParagraphText(std::string_view body, size_t maxBytes = 200);

// What a link target of the page names inside the tree.
struct LinkTarget {
  enum Kind { kPage, kFile } kind;
  std::string relPath;  // tree-relative
  std::string docId;    // for a page
};

// Resolves a tree-relative path (already normalised) to a page or a file of
// the tree; nothing when it names neither.
using TreeResolver = std::function<std::optional<LinkTarget>(const std::string& relPath)>;

struct RewrittenBody {
  std::string body;
  std::vector<std::string> linkedDocIds;  // pages linked, first-seen order, each once
  std::vector<std::string> files;         // tree files linked, first-seen order, each once
};

// Rewrites the relative links of a body (fenced blocks and inline code
// left alone): a link to another page becomes the outline href of its
// document, a link to another file its tree-relative path (the file travels
// in the package beside the page). pageRel is the page's own path.
RewrittenBody rewriteTreeLinks(std::string_view body, std::string_view pageRel, const TreeResolver& resolve);

}  // namespace doclib
