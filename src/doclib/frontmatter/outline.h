// Markdown outline, section ids and hrefs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace doclib {

// One heading of the body, in document order. Lines are 1-based, bytes are
// offsets within the body (after front matter), end_byte exclusive.
struct DocOutlineSection {
  std::string section_id;
  int64_t level = 0;
  std::string title;
  int64_t start_line = 0;
  int64_t end_line = 0;
  int64_t start_byte = 0;
  int64_t end_byte = 0;
  int64_t byte_size = 0;
  int64_t token_estimate = 0;
  std::string content_href;
  std::string cli_cmd;  // omitted from JSON when empty; filled by the runner

  // Record with keys section_id, level, title, start_line, end_line,
  // start_byte, end_byte, byte_size, token_estimate, content_href, cli_cmd.
  json::Object toJson() const;
};

// What ParseMarkdownOutline returns.
struct MarkdownOutline {
  std::string body;                        // text after the front matter
  std::vector<DocOutlineSection> sections;
  int64_t total_bytes = 0;                 // body.size()
  int64_t token_estimate = 0;              // estimateTokens(total_bytes)
};

// The section id rule; never empty ("section" when nothing is left).
std::string SlugifyHeading(std::string_view title);

// Outline of a document text (with or without front matter). doc_id may be
// empty (then hrefs are "?section=<id>").
MarkdownOutline ParseMarkdownOutline(std::string_view text, std::string_view doc_id);

// The same on a body already split from its front matter (no second parse).
MarkdownOutline ParseMarkdownOutlineOfBody(std::string body, std::string_view doc_id);

// 0 for 0 bytes, else (bytes + 3) / 4.
int64_t estimateTokens(int64_t bytes);

// Fence tracking shared by the outline and the link finder: the run of a
// line matching "^\s{0,3}(`{3,}|~{3,})", or an empty view.
std::string_view fenceRun(std::string_view line);

// Follows fenced code blocks line by line: a fence run opens a block, and a
// run of the same character at least as long closes it.
struct FenceTracker {
  bool inFence = false;
  char fenceChar = 0;
  size_t fenceLen = 0;

  // Takes the next line; true when it is a fence line.
  bool consume(std::string_view line);
};

}  // namespace doclib
