#include "project/target_requests.h"

#include <charconv>

#include "base/utf8.h"

namespace project {

// The port as a JSON integer when it reads as a decimal integer (with an
// optional sign), else the trimmed text; the backend judges the value.
json::Value webPortValue(std::string_view raw) {
  std::string_view text = utf8::trim(raw);
  std::string_view digits = text;
  std::string number;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    if (digits.front() == '-') number = "-";
    digits.remove_prefix(1);
  }
  bool allDigits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (allDigits) {
    number += digits;
    int64_t n = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    if (ec == std::errc() && end == number.data() + number.size()) return json::Value(n);
  }
  return json::Value(text);
}

}  // namespace project
