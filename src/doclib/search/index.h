// The search index: every section of every readable document in an FTS5
// table of the derived index (index.sqlite), with each word's list of the
// sections holding it (postings.h), brought up to date on each call by
// comparing what each manifest's rows were built from. It also remembers
// the state of the library (LibrarySnapshot::key) it was last found to hold
// exactly, so that a call finding the library in that state searches
// without loading the manifests. When the file cannot be used (the derived
// index is off, the store has no directory, another process holds the
// write lock, the file is damaged) the same index is built in memory for the
// call, so the answer never depends on it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "doclib/store/catalogue.h"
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
  std::string doc_title;
  int64_t doc_token_estimate = 0;
  // The document's primary file as the search found it: where the hit's
  // block is looked up without loading the manifest again.
  DocFileEntry primary;
  // The block of the section holding the best match (hit_block.h), as a
  // byte offset into what the section read returns; -1 when unknown.
  int64_t block_cursor = -1;
  int64_t block_bytes = 0;
  int64_t block_max_bytes = 0;  // a read budget from the cursor covering the block
};

struct HitPage {
  int64_t total = 0;             // hits of allowed documents
  std::vector<SectionHit> hits;  // [offset, offset + count) of them, best first
};

using Manifests = std::map<std::string, LocalDocManifest>;
// Where each manifest was read from (LibrarySnapshot::manifests): a
// document's rows remember its manifest file's identity, and a search from
// the index checks it for every document with hits.
using ManifestOrigins = LibrarySnapshot::ManifestFiles;

// The part of a manifest the index is built from and keeps per document:
// what its rows hold (title, summary, tags, concepts, the primary file),
// what the list's filter reads (filter.h) and what a hit shows. A filter
// given this part decides as it would given the whole manifest.
LocalDocManifest indexedPart(const LocalDocManifest& manifest);

// The part of a manifest a scope filter reads (filter.h) when it is given no
// search text and no concept: its kind, catalog, groups, tags, targeting,
// concepts, lifecycle status and source. Documents with the same part are
// in or out of a scope alike.
LocalDocManifest scopePart(const LocalDocManifest& manifest);

// Asked for documents that have hits, with the whole manifest or its
// scopePart: whether its sections may be hits. It must read no more than
// scopePart keeps.
using Allowed = std::function<bool(const LocalDocManifest&)>;

// Asked for each hit of the requested slice, once its document and section
// are known: whether it could give the hit its snippet (and its block,
// hit_block.h). The index makes the snippet of a hit it could not: a
// snippet of the index costs a match of its own.
using PlaceHit = std::function<bool(SectionHit&)>;

// Runs an FTS5 match expression (see matchExpression) over the sections of
// every manifest given, keeps the hits of documents `allowed` accepts, and
// returns the requested slice, each hit offered to `place`, with snippets.
// Ties keep document and section order. `library` names the state of the
// library the manifests are of (LibrarySnapshot::folderKey), or is "" when
// it has no name; the index file remembers it once it holds exactly these
// manifests, each with the identity of its file. An error only when even the
// in-memory index fails.
std::expected<HitPage, std::string> searchSections(const Store& store, const Manifests& manifests,
                                                   const ManifestOrigins& origins, const std::string& library,
                                                   const std::string& match, const Allowed& allowed, int64_t offset,
                                                   int64_t count, const PlaceHit& place = nullptr);

// Brings the index file to exactly these manifests and remembers the state
// `library` when it holds them all (else forgets any). Best effort.
void updateIndex(const Store& store, const Manifests& manifests, const ManifestOrigins& origins,
                 const std::string& library);

// The same from the index file alone, without the manifests, when it last
// held exactly the manifests of the library state named `library`, and the
// manifest of every document with hits, and the blobs of the documents of
// the hits up to the end of the page, are still the files its rows were
// built from; nothing otherwise (or when it cannot be read), and the caller
// takes searchSections. With statusOnly
// (the caller's filter reads the lifecycle status alone), `allowed` is given
// a manifest holding nothing but the document's status.
std::optional<HitPage> searchInSync(const Store& store, const std::string& library, const std::string& match,
                                    const Allowed& allowed, bool statusOnly, int64_t offset, int64_t count,
                                    const PlaceHit& place = nullptr);

}  // namespace doclib::search
