// The Markdown files of a documentation tree and the reading order its own
// structure gives them (an mdBook SUMMARY.md, an MkDocs nav, Docusaurus
// sidebar positions), found without ever leaving the tree.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "doclib/store/file_identity.h"

namespace doclib {

// One Markdown file of the tree.
struct TreeFile {
  std::string relPath;  // "/"-separated, relative to the tree root
  FileIdentity identity;
};

// The Markdown files (".md", ".markdown") below root in byte order of their
// paths; hidden names, node_modules and symbolic links are skipped. The
// error is the platform's text when root cannot be listed. expected, the
// number of files the caller expects (0 when it does not know), only sizes
// the answer up front.
std::expected<std::vector<TreeFile>, std::string> walkMarkdownTree(const std::string& root, size_t expected = 0);

// The index of the file at relPath in files as walkMarkdownTree returns them.
std::optional<size_t> findTreeFile(const std::vector<TreeFile>& files, std::string_view relPath);

// How the tree orders its pages.
enum class TreeLayout { kPlain, kMdBook, kMkDocs, kDocusaurus };
const char* layoutName(TreeLayout layout);

struct TreeOrder {
  TreeLayout layout = TreeLayout::kPlain;
  // Indices into the walked files in reading order: those the structure
  // names, then the rest in path order. `ordered` of them are chained as
  // previous and next (none for a plain folder).
  std::vector<size_t> reading;
  size_t ordered = 0;
  std::string title;    // the tree's own title, when it names one
  std::string version;  // the tree's own version, when it names a valid one
};

// The layout of the tree at root and its reading order. sidebarPositions
// gives each file's sidebar position (Docusaurus), when it has one; it is
// empty when no file was read for it.
TreeOrder orderTree(const std::string& root, const std::vector<TreeFile>& files,
                    const std::vector<std::optional<double>>& sidebarPositions);

// The ".md" paths an MkDocs configuration's nav names, in order.
std::vector<std::string> mkdocsNavPaths(std::string_view yaml);

// "a/b/../c.md" -> "a/c.md"; nothing when the path climbs out of the root.
std::optional<std::string> normalizeTreePath(std::string_view path);

}  // namespace doclib
