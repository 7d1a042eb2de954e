// Front-matter parser: no crash, hang or deep recursion on any input; the
// body-only helper agrees with the full parse; every value prints as JSON
// and as text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "doclib/frontmatter/values.h"
#include "doclib/frontmatter/yaml.h"
#include "fuzz_common.h"

namespace {

int depthOf(const json::Value& v) {
  int d = 0;
  if (v.isArray()) {
    for (const json::Value& x : v.asArray()) d = std::max(d, depthOf(x));
    return d + 1;
  }
  if (v.isObject()) {
    for (const json::Member& m : v.asObject().members()) d = std::max(d, depthOf(m.value));
    return d + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  doclib::ParsedFrontmatter p = doclib::ParseYamlFrontmatter(text);
  FUZZ_CHECK(p.body == doclib::frontmatterBody(text));
  FUZZ_CHECK(p.body.size() <= size);
  json::Value v(std::move(p.values));
  FUZZ_CHECK(depthOf(v) <= 2 * doclib::kMaxYamlDepth + 1);
  std::string out = json::writeCompact(v);
  FUZZ_CHECK(!out.empty());
  (void)doclib::asString(v);
  // The helpers on their own, on the raw input.
  (void)doclib::unquoteScalar(text);
  (void)doclib::splitTopLevelCommas(text);
  int64_t sep = doclib::findKeyValueSeparator(text);
  FUZZ_CHECK(sep >= -1 && sep < static_cast<int64_t>(size));
  FUZZ_CHECK(doclib::stripTrailingComment(text).size() <= size);
  return 0;
}
