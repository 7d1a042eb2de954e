// The web view's one door to the library: every read and write the pages
// make goes through these calls. Each runs the core's operation, as the
// other faces do, and hands its answer back as the object or the envelope
// of its failure; the few facts no operation answers come from the library
// itself.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/dir_watch.h"
#include "base/json.h"
#include "core/operation.h"
#include "doclib/disclosure/filter.h"
#include "doclib/frontmatter/doc_error.h"
#include "doclib/intake/intake.h"
#include "doclib/store/store.h"

namespace web {

using Answer = std::expected<json::Object, doclib::DocErrorEnvelope>;

struct DocFile {
  std::string relPath;
  std::string mediaType;
  std::string text;  // the whole file
  std::string body;  // without front matter, for Markdown
};

class Library {
 public:
  explicit Library(core::Library library) : library_(std::move(library)), store_(library_.store()) {}

  Answer indexMap(const doclib::DocQueryFilter& filter) const;
  Answer list(const doclib::DocQueryFilter& filter) const;
  Answer search(const doclib::DocQueryFilter& filter, std::string_view query) const;
  // The outline with a "cli_cmd" for every section.
  Answer outline(std::string_view docId) const;
  Answer manifest(std::string_view docId) const;
  std::expected<DocFile, doclib::DocErrorEnvelope> file(std::string_view docId, std::string_view relPath) const;
  bool exists(std::string_view docId) const;
  // Counts over the whole library ("total", "by_kind", "by_source",
  // "by_status", maps of text to count) and the document graph of the
  // documents passing the filter ("graph": "nodes" {id, title, kind} and
  // "edges" {from, to, type}), at most maxNodes of the best connected.
  json::Object overviewFacts(const doclib::DocQueryFilter& filter, size_t maxNodes) const;
  std::string readCommand(std::string_view docId) const;

  // Writes, each as the core's operation does it: the derived indexes come
  // along with it.
  Answer importPath(const std::string& path, bool overwrite, bool dryRun) const;
  // Imports or brings in sync the Markdown tree below dir, every page a
  // document under prefix: the report, or the refusal that holds it.
  json::Object importTree(const std::string& dir, const std::string& prefix, bool dryRun, bool skipRefused) const;
  Answer remove(std::string_view docId) const;
  // Every document's validation as the validate operation reports it, the
  // reports shared rather than copied: the page shows a few hundred.
  doclib::LibraryValidation validate() const;

  // The folders every answer above is read from (see libraryInputFolders).
  std::vector<files::DirWatch::Folder> inputFolders() const;

 private:
  core::Library library_;
  doclib::Store store_;  // for the reads no operation answers
};

}  // namespace web
