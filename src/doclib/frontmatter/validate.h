// Stage-one document validation.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "doclib/frontmatter/outline.h"
#include "doclib/frontmatter/scan.h"

namespace doclib {

struct DocValidationReport {
  bool ok = true;  // errors.empty()
  std::vector<DocValidationIssue> errors;
  std::vector<DocValidationIssue> warnings;
  int64_t section_count = 0;
  int64_t total_bytes = 0;
  int64_t token_estimate = 0;

  // Record: ok, errors, warnings (both always present), section_count,
  // total_bytes, token_estimate.
  json::Object toJson() const;
};

// metadata: the front matter, possibly merged with other metadata.
// markdown: the full document text (front matter included or not).
// check_links: report relative links (import: true; library validate: false).
// strict: a missing guide.when_to_use is an error (library validate of
// bundled documents) rather than a warning.
// outline, when given, receives the outline of the body the checks made
// (the one ParseMarkdownOutline gives for the same text and document id), so
// that a caller who needs it too does not parse a large text twice.
DocValidationReport ValidateDocumentStage1(const json::Object& metadata, std::string_view markdown,
                                           bool check_links, bool strict, MarkdownOutline* outline = nullptr);

}  // namespace doclib
