// How an answer tells the agent to get the rest: the continuation hint and
// the byte-budget record shared by the paged and chunked views.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace doclib {

// The call that returns the next page or chunk.
struct DocContinuationNext {
  std::string method = "GET";
  std::string cursor;
  std::string href;

  json::Object toJson() const;  // record: method, cursor, href
};

// Values that would narrow an index-map query; each list omitted when empty.
struct DocContinuationNarrow {
  std::vector<std::string> catalogs;
  std::vector<std::string> groups;
  std::vector<std::string> tags;
  std::vector<std::string> personas;

  json::Object toJson() const;
};

// An alternative next step.
struct DocContinuationOption {
  std::string id;
  std::string method;
  std::string href;
  std::string why;

  json::Object toJson() const;  // record: id, method, href, why
};

inline constexpr std::string_view kCursorPagination = "cursor_pagination";
inline constexpr std::string_view kChunkedContent = "chunked_content";

struct DocContinuation {
  std::string strategy;
  std::optional<int64_t> remaining_items;
  std::optional<int64_t> remaining_bytes;
  std::optional<DocContinuationNext> next;
  std::optional<DocContinuationNarrow> narrow_by;
  std::vector<DocContinuationOption> further_options;  // omitted when empty

  json::Object toJson() const;
};

// The byte counts of one answer; their meaning is fixed per view.
struct DocBudgetInfo {
  int64_t max_bytes = 0;
  int64_t returned_bytes = 0;
  int64_t total_bytes = 0;
  bool truncated = false;

  json::Object toJson() const;  // record: max_bytes, returned_bytes, total_bytes, truncated
};

}  // namespace doclib
