// Markdown outline: sections are ordered, inside the body and consistent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "doclib/frontmatter/outline.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first byte, when there is one, picks a document id or none.
  std::string_view id = size > 0 && data[0] % 2 ? "fuzz doc/id" : "";
  doclib::MarkdownOutline o = doclib::ParseMarkdownOutline(text, id);
  // Both size fields must agree with the body, and the token estimate must be derived from
  // total_bytes alone.
  FUZZ_CHECK(o.total_bytes == static_cast<int64_t>(o.body.size()));
  FUZZ_CHECK(o.token_estimate == doclib::estimateTokens(o.total_bytes));
  // Starting at -1 lets the first section begin at byte 0 while later starts must strictly
  // increase, so no two sections share a start.
  int64_t prevStart = -1;
  for (const doclib::DocOutlineSection& s : o.sections) {
    FUZZ_CHECK(!s.section_id.empty());
    FUZZ_CHECK(s.level >= 1 && s.level <= 6);
    FUZZ_CHECK(s.start_byte > prevStart);
    FUZZ_CHECK(s.start_byte <= s.end_byte && s.end_byte <= o.total_bytes);
    FUZZ_CHECK(s.byte_size == s.end_byte - s.start_byte);
    FUZZ_CHECK(s.start_line >= 1 && s.start_line <= s.end_line);
    // Each section must begin at a heading's '#' within the body.
    FUZZ_CHECK(o.body[static_cast<size_t>(s.start_byte)] == '#');
    prevStart = s.start_byte;
  }
  // The JSON is written only to run toJson and the writer over parsed data, and the result is
  // dropped.
  if (!o.sections.empty()) (void)json::writeCompact(json::Value(o.sections.front().toJson()));
  // The whole input, even empty text, must still slugify to a non-empty slug with no leading or
  // trailing '-'.
  std::string slug = doclib::SlugifyHeading(text);
  FUZZ_CHECK(!slug.empty() && slug.front() != '-' && slug.back() != '-');
  return 0;
}
