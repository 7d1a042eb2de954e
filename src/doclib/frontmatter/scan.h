// Content safety scan, relative-link detection and the issue record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace doclib {

// One finding of any check of the system.
struct DocValidationIssue {
  std::string code;      // snake_case
  std::string severity;  // "error" or "warning"
  std::string field;     // omitted from JSON when empty
  std::string message;

  static DocValidationIssue error(std::string code, std::string field, std::string message);
  static DocValidationIssue warning(std::string code, std::string field, std::string message);

  // Record: code, severity, field (omitted when empty), message.
  json::Object toJson() const;
  bool operator==(const DocValidationIssue&) const = default;
};

// Secret rules first, then prompt-injection rules, at most one issue per
// rule, in table order. The text is the full document (front matter
// included); a leading BOM is dropped first.
std::vector<DocValidationIssue> ScanMarkdownSecurity(std::string_view text);

// Relative link targets of the body (front matter, fenced blocks and inline
// code excluded), in document order, duplicates kept.
std::vector<std::string> FindRelativeMarkdownLinks(std::string_view text);

// The same on a body already split from its front matter.
std::vector<std::string> FindRelativeMarkdownLinksInBody(std::string_view body);

// The raw targets (angle brackets kept) of the inline links and images of
// one line, as the link pattern captures them, left to right
// without overlap. Internal; exposed for tests and the fuzz target.
std::vector<std::string_view> matchInlineLinkTargets(std::string_view line);

// The same with the pattern itself run by RE2 (compiled once, on first use):
// the reference the hand-written matcher above is tested against, and a
// drop-in replacement for it (about four times slower on link-heavy text).
std::vector<std::string_view> matchInlineLinkTargetsByPattern(std::string_view line);

// One line without its inline code spans.
std::string stripInlineCode(std::string_view line);

}  // namespace doclib
