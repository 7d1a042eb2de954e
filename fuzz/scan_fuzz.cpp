// Safety scan: at most one issue per rule, in table order, always with a
// known severity.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doclib/frontmatter/scan.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto issues = doclib::ScanMarkdownSecurity(text);
  FUZZ_CHECK(issues.size() <= 13);  // one per rule at most
  for (size_t i = 0; i < issues.size(); ++i) {
    FUZZ_CHECK(issues[i].severity == "error" || issues[i].severity == "warning");
    FUZZ_CHECK(issues[i].field == "content");
    for (size_t j = 0; j < i; ++j) FUZZ_CHECK(issues[i].code != issues[j].code);
  }
  return 0;
}
