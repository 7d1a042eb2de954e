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

// The same rules over one further file of a package; issues have the field
// "files" and name the file. A file is read as text when its media type is
// a text type or when it holds no NUL byte; other files yield nothing.
std::vector<DocValidationIssue> ScanPackageFileSecurity(std::string_view relPath, std::string_view data,
                                                        std::string_view mediaType);
bool isScannedAsText(std::string_view data, std::string_view mediaType);

// The same rules over every string value of a metadata object, nested
// objects and lists included, each on its own; an issue's field is the
// value's path ("summary", "guide.when_to_use", "tags[1]").
std::vector<DocValidationIssue> ScanMetadataSecurity(const json::Object& metadata);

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
