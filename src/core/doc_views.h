// The read operations of the document library: guide, index map, list,
// search, outline, manifest, read and recommend, and the store's own reads
// (blob, manifests). Each answers from the desktop backend when the library
// is attached and the backend answers, else from the local store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/operation.h"
#include "doclib/disclosure/recommend.h"

namespace core {

// What narrows the index map, the list and search, as the caller typed it.
// Counts and budgets are kept as typed: the library reads them as decimal
// integers (0, the default, when malformed), and the backend is sent the
// text unchanged.
struct DocFilter {
  std::string projectType;
  std::string stack;
  std::string module;
  std::string kind;
  std::string catalog;
  std::string group;
  std::string tag;
  std::string source;
  std::string q;
  std::string cursor;
  std::string maxBytes;
};

// Only persona and board of the active project scope a view; project type,
// stack and module count as typed in the filter.
struct GuideRequest {};

struct IndexMapRequest {
  AutoContext context;
  DocFilter filter;
  std::string intent;
  std::string conceptName;  // the concept index entry to show
};

struct ListRequest {
  AutoContext context;
  DocFilter filter;
  std::string limit;
};

// Search is answered locally only; the filter's q is not used.
struct SearchRequest {
  AutoContext context;
  DocFilter filter;
  std::string words;
  std::string limit;
};

struct OutlineRequest {
  std::string docId;
  // Sections with an id get the ready-made command that reads them. The
  // service leaves them out: its answer is the library's, and the command
  // line adds them to it.
  bool readCommands = true;
};

struct ManifestRequest {
  std::string docId;
};

struct ReadRequest {
  std::string docId;
  std::string section;
  std::string file;
  std::string cursor;
  std::string maxBytes;
};

// Without `given`, the recommendation context comes from the active project
// (persona "kelp-desktop" when it has none); a given context is used as it
// stands, and only locally.
struct RecommendRequest {
  AutoContext context;
  std::string socFamily;
  bool includeDrafts = false;
  std::string limit;
  std::optional<doclib::DocRecommendationContext> given;
};

// Local only.
struct BlobRequest {
  std::string digest;
  std::string range;  // "<start>-[<end>]", optionally "bytes=" first; "" for the whole blob
};

// Local only.
struct ManifestsRequest {};

Answer runGuide(const Library& library, const GuideRequest& request);
Answer runIndexMap(const Library& library, const IndexMapRequest& request);
Answer runList(const Library& library, const ListRequest& request);
Answer runSearch(const Library& library, const SearchRequest& request);
Answer runOutline(const Library& library, const OutlineRequest& request);
Answer runManifest(const Library& library, const ManifestRequest& request);
Answer runRead(const Library& library, const ReadRequest& request);
Answer runRecommend(const Library& library, const RecommendRequest& request);
Answer runBlob(const Library& library, const BlobRequest& request);
Answer runManifests(const Library& library, const ManifestsRequest& request);

// A recommendation context written as JSON, or the answer refusing it.
std::expected<doclib::DocRecommendationContext, Answer> recommendationContextFromText(
    const std::optional<std::string>& text);

struct ByteRange {
  std::optional<int64_t> first;
  std::optional<int64_t> last;
  bool valid = false;
};
ByteRange parseRangeFlag(std::string_view text);

// Adds ready-made read commands to the sections of an outline answer.
void attachCliCmdToOutline(json::Object& answer);

}  // namespace core
