/*
 * Decodes UTF-8 by hand and uses utf8proc only for general categories and case mapping. isValid,
 * toLower, equalFold and trim step through text with decode, which counts any invalid byte as one
 * byte, so each loop still advances and such bytes are copied or compared raw rather than failing
 * the call. trim returns a view into its input; splitCSV copies the trimmed pieces.
 */
#include "base/utf8.h"

#include <utf8proc.h>

#include <unordered_set>

namespace utf8 {

Decoded decode(std::string_view s, size_t i) {
  Decoded bad{0xFFFD, 1, false};
  if (i >= s.size()) return bad;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return {c, 1, true};
  size_t n;
  char32_t code;
  char32_t min;
  // The lead byte gives the length and its payload bits; min is the smallest code that needs that
  // length, so C0 80, an overlong form of code 0, is refused.
  if ((c & 0xE0) == 0xC0) {
    n = 2, code = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, code = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, code = c & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  // A sequence cut off by the end of s is invalid rather than read past.
  if (i + n > s.size()) return bad;
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = byte(i + k);
    if ((cc & 0xC0) != 0x80) return bad;
    code = (code << 6) | (cc & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return bad;
  return {code, n, true};
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool isValid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = decode(s, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

bool isSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isLetter(char32_t c) {
  // OR-ing 0x20 folds ASCII upper-case onto lower-case, so one range test covers both: 'A' (0x41)
  // becomes 0x61, 'a'.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool isNumber(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    Decoded d = decode(s, i);
    if (!d.valid) {
      out += s[i];
      ++i;
      continue;
    }
    // Each valid code point is mapped on its own and re-encoded, so the output length may differ
    // from the input's.
    append(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.code))));
    i += d.length;
  }
  return out;
}

char32_t foldCase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  // Upper then lower, so characters sharing an upper form fold together: U+017F (long s) uppers to
  // S, then lowers to s.
  auto u = utf8proc_toupper(static_cast<utf8proc_int32_t>(c));
  return static_cast<char32_t>(utf8proc_tolower(u));
}

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    Decoded x = decode(a, i), y = decode(b, j);
    // An invalid byte matches only an identical invalid byte; both sides then advance by one byte.
    if (x.valid != y.valid) return false;
    if (!x.valid) {
      if (a[i] != b[j]) return false;
    } else if (foldCase(x.code) != foldCase(y.code)) {
      return false;
    }
    i += x.length;
    j += y.length;
  }
  return i == a.size() && j == b.size();
}

std::string_view trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    Decoded d = decode(s, b);
    if (!d.valid || !isSpace(d.code)) break;
    b += d.length;
  }
  size_t e = s.size();
  while (e > b) {
    size_t k = e - 1;
    while (k > b && !isCharStart(s, k)) --k;
    Decoded d = decode(s, k);
    if (!d.valid || d.length != e - k || !isSpace(d.code)) break;
    e = k;
  }
  return s.substr(b, e - b);
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::vector<std::string> splitCSV(std::string_view text) {
  std::vector<std::string> out;
  if (trim(text).empty()) return out;
  // Repeats are found through a set, so a long list costs linear time.
  std::unordered_set<std::string_view> taken;
  size_t start = 0;
  // The <= visits the empty piece after a trailing comma, which is then dropped; start passes the
  // end once the last piece is taken.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = trim(text.substr(start, comma - start));
    // Pieces are views into text, so the set holds no copies; the first occurrence keeps its
    // place.
    if (!piece.empty() && taken.insert(piece).second) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

}  // namespace utf8
