// JSON reader and writer: whatever the reader accepts, the writer writes as
// JSON that reads back as the same value, and writing that again gives the
// same bytes, compact and indented alike.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"
#include "fuzz_common.h"

namespace {

// Equal values; the members of a map in any order (the writer sorts them).
bool sameValue(const json::Value& a, const json::Value& b);

bool sameObject(const json::Object& a, const json::Object& b) {
  if (a.size() != b.size()) return false;
  for (const json::Member& m : a.members()) {
    const json::Value* other = b.find(m.key);
    if (!other || !sameValue(m.value, *other)) return false;
  }
  return true;
}

bool sameValue(const json::Value& a, const json::Value& b) {
  if (a.type() != b.type()) return false;
  if (a.isArray()) {
    const json::Array &x = a.asArray(), &y = b.asArray();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!sameValue(x[i], y[i])) return false;
    return true;
  }
  if (a.isObject()) return sameObject(a.asObject(), b.asObject());
  return a == b;
}

void checkRoundTrip(const json::Value& value, bool indent) {
  std::string written = json::write(value, indent);
  FUZZ_CHECK(utf8::isValid(written));
  auto reread = json::parse(written);
  FUZZ_CHECK(reread.has_value());
  auto stored = json::marshalNoEscape(value, indent);
  FUZZ_CHECK(stored.has_value() && *stored == written);
  FUZZ_CHECK(sameValue(value, *reread));
  FUZZ_CHECK(json::write(*reread, indent) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  if (!value) return 0;
  checkRoundTrip(*value, false);
  checkRoundTrip(*value, true);
  // The value type's own copy keeps every member.
  json::Value copy = json::toMapDeep(*value);
  FUZZ_CHECK(sameValue(copy, *value));
  return 0;
}
