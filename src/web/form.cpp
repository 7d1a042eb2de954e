/*
 * Decodes ampersand-separated key=value text into a map, failing whole when any part will not
 * decode, and compares secrets by folding every byte difference together.
 */
#include "web/form.h"

#include "base/url.h"

namespace web {

std::optional<Form> parseForm(std::string_view text) {
  Form out;
  size_t pos = 0;
  // The bound lets the last pair be read; empty pairs as in "a=1&&b" are skipped and a bare "b"
  // gets an empty value.
  while (pos <= text.size()) {
    size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view pair = text.substr(pos, amp - pos);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      auto key = url::percentDecode(pair.substr(0, eq), true);
      auto value = url::percentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
      if (!key || !value) return std::nullopt;
      out[*key] = std::move(*value);
    }
    pos = amp + 1;
  }
  return out;
}

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace web
