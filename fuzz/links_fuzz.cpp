// Relative-link finder and inline-code stripping; the hand-written link
// matcher is checked against the link pattern run by RE2.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doclib/frontmatter/scan.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto links = doclib::FindRelativeMarkdownLinks(text);
  for (const std::string& l : links) {
    FUZZ_CHECK(l.size() <= size);
    FUZZ_CHECK(l.find('\n') == std::string::npos);
    FUZZ_CHECK(!l.starts_with("#") && !l.starts_with("//"));
  }
  std::string stripped = doclib::stripInlineCode(text);
  FUZZ_CHECK(stripped.size() <= size);
  // Line by line, the matcher and the pattern agree.
  size_t start = 0;
  while (start <= size) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    FUZZ_CHECK(doclib::matchInlineLinkTargets(line) == doclib::matchInlineLinkTargetsByPattern(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return 0;
}
