/*
 * Reads a YAML-like front-matter block at the start of a document into a JSON map and returns the
 * text after it. ParseYamlFrontmatter first normalises the text with Normalised, dropping one BOM
 * and turning CRLF into LF. It then finds the opening and closing "---" lines with locateBlock and
 * turns the lines between them into rawYamlLine entries, skipping blanks and comments.
 * parseYamlBlock sends those lines to parseObjectBlock or parseListBlock, which recurse through
 * keyValue for nested blocks and call unquoteScalar for values on a line. QuoteState is shared by
 * findKeyValueSeparator, stripTrailingComment and splitTopLevelCommas, so that colons, hashes and
 * commas inside quotes are not treated as syntax. FrontmatterBody repeats only the normalisation
 * and block search, and block and inline nesting each stop at kMaxYamlDepth.
 */
#include "doclib/frontmatter/yaml.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "base/utf8.h"

namespace doclib {

namespace {

// Builds a map whose later entries replace earlier ones of the same key,
// in time linear in the number of entries.
class MapBuilder {
 public:
  // try_emplace records obj_.size() as the key's position only when the key is new, and it takes
  // key as an lvalue, so it keeps its own copy and the later move is sound. A new key is appended,
  // so members keep their first-insertion order. A repeated key overwrites the value at its first
  // position: "a: 1" then "a: 2" leaves one member "a" holding 2.
  void set(std::string key, json::Value value) {
    auto [it, inserted] = index_.try_emplace(key, obj_.size());
    if (inserted) {
      obj_.add(std::move(key), std::move(value));
    } else {
      // The stored position stays valid because this class only appends members through add and
      // never removes or reorders them.
      obj_.members()[it->second].value = std::move(value);
    }
  }
  json::Object take() { return std::move(obj_); }

 private:
  json::Object obj_ = json::Object::Map();
  // Maps each key to its position in obj_.members(), so every set is one hash lookup instead of a
  // scan of the members.
  std::unordered_map<std::string, size_t> index_;
};

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// "^-?\d+$"
bool isIntegerText(std::string_view s) {
  // The sign is removed first, so "-" alone leaves an empty view and fails. "+1" fails on the '+',
  // while leading zeros such as "007" pass.
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (!isAsciiDigit(c)) return false;
  return true;
}

// "^-?\d+\.\d+$"
bool isDecimalText(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  size_t dot = s.find('.');
  // Exactly one dot with digits on both sides is required. ".5" fails at dot == 0 and "1." fails
  // at dot + 1 == size. In "1.2.3" the second dot is a non-digit at an index other than dot, and
  // exponent forms such as "1e5" fail too.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == s.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != dot && !isAsciiDigit(s[i])) return false;
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at s[i], or -1.
int32_t hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = hexValue(s[i + k]);
    if (h < 0) return -1;
    // Four hex digits cap v at 0xFFFF, so the value always fits.
    v = v * 16 + h;
  }
  return v;
}

// Decodes the inside of a JSON string literal the way our JSON
// reader does: JSON escapes only, raw control characters and unescaped quotes fail,
// invalid UTF-8 and unpaired surrogates become U+FFFD.
bool decodeJsonStringBody(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      // A lone backslash at the very end has no escape letter after it. Failing here makes
      // unquoteScalar keep the raw inside.
      if (i + 1 >= s.size()) return false;
      char e = s[i + 1];
      switch (e) {
        case '"': case '\\': case '/': out += e; i += 2; continue;
        case 'b': out += '\b'; i += 2; continue;
        case 'f': out += '\f'; i += 2; continue;
        case 'n': out += '\n'; i += 2; continue;
        case 'r': out += '\r'; i += 2; continue;
        case 't': out += '\t'; i += 2; continue;
        case 'u': {
          int32_t r = hex4(s, i + 2);
          if (r < 0) return false;
          i += 6;
          if (r >= 0xD800 && r <= 0xDFFF) {
            int32_t r2 = -1;
            if (r < 0xDC00 && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') r2 = hex4(s, i + 2);
            if (r2 >= 0xDC00 && r2 <= 0xDFFF) {
              utf8::append(out, static_cast<char32_t>(0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00)));
              i += 6;
            } else {
              utf8::append(out, 0xFFFD);
            }
          } else {
            utf8::append(out, static_cast<char32_t>(r));
          }
          continue;
        }
        default: return false;
      }
    }
    // An unescaped double quote, or a raw byte below 0x20 such as a tab, fails the whole decode.
    if (c == '"' || c < 0x20) return false;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Bytes from 0x80 up are checked as UTF-8. A bad sequence yields one U+FFFD and advances a
    // single byte, so decoding picks up again at the next byte.
    utf8::Decoded d = utf8::decode(s, i);
    if (!d.valid) {
      utf8::append(out, 0xFFFD);
      i += 1;
    } else {
      out.append(s.substr(i, d.length));
      i += d.length;
    }
  }
  return true;
}

// Removes every leading and trailing apostrophe and double quote.
std::string_view stripKeyQuotes(std::string_view s) {
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  return s;
}

// Only a bare "-" or a "- " prefix counts as a list item; "-1" or "-x" is scalar text.
bool isListItemLine(std::string_view text) { return text == "-" || text.starts_with("- "); }

// The value of a key whose value text (after the separator) is given, in an
// object block or a compact mapping. `ownerIndent` is the indent a nested
// block must exceed; the walk position `i` is the next unconsumed line and
// is advanced past a nested block.
json::Value keyValue(const std::vector<rawYamlLine>& lines, std::string_view valueText, size_t& i,
                     int64_t ownerIndent, int depth) {
  // A value written on the key line is a scalar. Deeper lines after it are left for the caller,
  // which drops them.
  if (!valueText.empty()) return unquoteScalar(valueText);
  // A nested block exists only when the next line is deeper than ownerIndent, and that line's
  // indent becomes the nested block's base.
  if (i < lines.size() && lines[i].indent > ownerIndent) {
    // depth is 0 at the top-level block. At depth 63 (level 64), opening one more block would
    // reach level 65, so it is refused.
    if (depth + 1 >= kMaxYamlDepth) {
      // Too deep: the nested block reads as null and its lines are dropped.
      while (i < lines.size() && lines[i].indent > ownerIndent) ++i;
      return json::Value();
    }
    YamlBlockResult r = parseYamlBlock(lines, i, lines[i].indent, depth + 1);
    i = r.next;
    return std::move(r.value);
  }
  // When there is no text and no deeper next line, as in "a:" followed by a sibling key, the value
  // is null.
  return json::Value();
}

std::string_view afterSeparator(std::string_view text, int64_t sep) {
  // sep + 1 skips the colon itself. The comment is cut before trimming, so "v # c" yields "v".
  return utf8::trim(stripTrailingComment(text.substr(static_cast<size_t>(sep) + 1)));
}

YamlBlockResult parseObjectBlock(const std::vector<rawYamlLine>& lines, size_t start, int64_t base,
                                 int depth) {
  MapBuilder obj;
  size_t i = start;
  while (i < lines.size()) {
    const rawYamlLine& line = lines[i];
    // A shallower line ends this block without being consumed, so the caller resumes on that line.
    if (line.indent < base) break;
    // The key line is consumed before its value is read, so keyValue and the block-scalar loop
    // both start on the following line.
    ++i;
    // Deeper lines that no value took are dropped, for example "  b: 2" under "a: 1" or the
    // continuation of a plain scalar.
    if (line.indent > base) continue;
    int64_t sep = findKeyValueSeparator(line.text);
    // A result of -1 means there is no separator, and 0 means an empty key as in ": v"; either way
    // the line is ignored.
    if (sep <= 0) continue;
    std::string key(stripKeyQuotes(utf8::trim(std::string_view(line.text).substr(0, static_cast<size_t>(sep)))));
    std::string_view valueText = afterSeparator(line.text, sep);
    json::Value value;
    // Only the exact texts "|" and ">" start a block scalar; "|-" falls through as plain text.
    if (valueText == "|" || valueText == ">") {
      if (i < lines.size() && lines[i].indent > base) {
        // m is the indent of the first continuation line, and every following line at m or deeper
        // is taken as trimmed text. So "    two" inside a two-space block becomes "two". Blank
        // lines were removed earlier, so a literal block of "one", "", "two" gives "one\ntwo".
        int64_t m = lines[i].indent;
        std::string joined;
        bool first = true;
        while (i < lines.size() && lines[i].indent >= m) {
          if (!first) joined += valueText == "|" ? '\n' : ' ';
          first = false;
          joined += lines[i].text;
          ++i;
        }
        value = json::Value(std::move(joined));
      } else {
        // An indicator with no deeper line after it yields an empty string, not null.
        value = json::Value(std::string());
      }
    } else {
      value = keyValue(lines, valueText, i, base, depth);
    }
    obj.set(std::move(key), std::move(value));
  }
  return YamlBlockResult{json::Value(obj.take()), i};
}

YamlBlockResult parseListBlock(const std::vector<rawYamlLine>& lines, size_t start, int64_t base,
                               int depth) {
  json::Array list;
  size_t i = start;
  while (i < lines.size()) {
    const rawYamlLine& line = lines[i];
    if (line.indent < base) break;
    if (line.indent > base) {
      ++i;
      continue;
    }
    // A line at base that is not an item ends the list without being consumed. With "l:" followed
    // by "  - a" and "  b: 1", the enclosing object has base 0, so it later drops "b: 1" as a
    // deeper line.
    if (!isListItemLine(line.text)) break;
    ++i;
    std::string_view item =
        line.text == "-" ? std::string_view() : utf8::trim(std::string_view(line.text).substr(2));
    // An empty item takes a nested block deeper than base, or null when none follows.
    if (item.empty()) {
      list.push_back(keyValue(lines, std::string_view(), i, base, depth));
      continue;
    }
    int64_t p = findKeyValueSeparator(item);
    char first = item.front();
    // A compact mapping needs a separator at index 1 or later and an item that does not open with
    // a bracket or quote. So "\"a: b\"", "[x: y]" and "'k': v" all stay scalars.
    if (p >= 1 && first != '{' && first != '[' && first != '"' && first != '\'') {
      // A compact mapping: "- key: value" and the deeper key lines under it.
      MapBuilder obj;
      std::string key(utf8::trim(item.substr(0, static_cast<size_t>(p))));
      // The first key's nested block must be deeper than base + 2, the column where the key starts
      // after "- ". With the item at indent 2, a "x: 1" line at indent 4 is not nested, so "a" is
      // null and "x" becomes a sibling key.
      obj.set(std::move(key), keyValue(lines, afterSeparator(item, p), i, base + 2, depth));
      // Every following line deeper than the dash is another key of the same mapping. Unlike keys
      // in object blocks, these keep their quotes, and each nested value must be deeper than its
      // own line.
      while (i < lines.size() && lines[i].indent > base) {
        const rawYamlLine& kl = lines[i];
        ++i;
        int64_t sep = findKeyValueSeparator(kl.text);
        if (sep <= 0) continue;
        std::string k(utf8::trim(std::string_view(kl.text).substr(0, static_cast<size_t>(sep))));
        obj.set(std::move(k), keyValue(lines, afterSeparator(kl.text, sep), i, kl.indent, depth));
      }
      list.push_back(json::Value(obj.take()));
    } else {
      // Scalar items have their trailing comment cut here, because afterSeparator never sees them.
      list.push_back(unquoteScalar(stripTrailingComment(item)));
    }
  }
  return YamlBlockResult{json::Value(std::move(list)), i};
}

// Steps 1 and 2 of ParseYamlFrontmatter: BOM dropped, CRLF -> LF. The text
// is copied only when it holds a carriage return.
class Normalised {
 public:
  explicit Normalised(std::string_view text) {
    // Only one BOM is dropped. A second one stays, and then the "---" opening line no longer
    // matches.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    view_ = text;
    // With no carriage return, nothing is copied and view() points into the caller's text, which
    // must outlive this object.
    if (text.find('\r') == std::string_view::npos) return;
    owned_.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
      size_t cr = text.find('\r', i);
      if (cr == std::string_view::npos) {
        owned_.append(text.substr(i));
        break;
      }
      owned_.append(text.substr(i, cr - i));
      // CRLF becomes LF, while a lone CR is kept, so "x\ry" passes through unchanged.
      if (cr + 1 < text.size() && text[cr + 1] == '\n') {
        owned_ += '\n';
        i = cr + 2;
      } else {
        owned_ += '\r';
        i = cr + 1;
      }
    }
    copied_ = true;
  }
  Normalised(const Normalised&) = delete;
  Normalised& operator=(const Normalised&) = delete;
  // take() moves owned_ out, so on a copied instance view() must be read before take(), not after.
  std::string_view view() const { return copied_ ? std::string_view(owned_) : view_; }
  bool copied() const { return copied_; }
  // The whole text as an owned string (moved out when it was copied).
  std::string take() { return copied_ ? std::move(owned_) : std::string(view_); }

 private:
  std::string_view view_;
  std::string owned_;
  bool copied_ = false;
};

// Where the block lies in the normalised text: the byte range of the lines
// between the opening and closing lines, and where the body begins.
struct BlockSpan {
  bool found = false;
  size_t innerBegin = 0, innerEnd = 0;  // the lines strictly between
  size_t bodyBegin = 0;                 // after the closing line's line feed
};

BlockSpan locateBlock(std::string_view t) {
  BlockSpan span;
  // The opening line must be exactly "---". With "--- " or " ---" there is no block, and the whole
  // text becomes the body.
  if (!(t == "---" || t.starts_with("---\n"))) return span;
  size_t pos = 4;  // start of the line after the opening one
  // "---" with no line feed after it has no block either.
  if (t.size() < 4) return span;
  // pos may equal t.size(), so an empty final line is also tested. The first line that trims to
  // "---" closes the block, even "  ---  ".
  while (pos <= t.size()) {
    size_t nl = t.find('\n', pos);
    size_t end = nl == std::string_view::npos ? t.size() : nl;
    if (utf8::trim(t.substr(pos, end - pos)) == "---") {
      span.found = true;
      span.innerBegin = 4;
      span.innerEnd = pos;
      // When the closing line has no line feed it ends the text, and the body is empty.
      span.bodyBegin = nl == std::string_view::npos ? t.size() : nl + 1;
      return span;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return span;
}

std::string_view bodyAfter(std::string_view t, const BlockSpan& span) {
  size_t b = span.bodyBegin;
  while (b < t.size() && t[b] == '\n') ++b;
  return t.substr(b);
}

// Follows single and double quotes through a line read left to right; a
// double quote after a backslash does not close or open anything.
struct QuoteState {
  bool inSingle = false;
  bool inDouble = false;

  // Takes text[i]; true when it stands outside quotes and is no quote itself.
  bool outside(std::string_view text, size_t i) {
    char c = text[i];
    // An apostrophe toggles even after a backslash. In "it's: x" the rest of the line therefore
    // counts as quoted, so no separator is found, and "it's # note" keeps its "#".
    if (c == '\'' && !inDouble) {
      inSingle = !inSingle;
      return false;
    }
    // A double quote directly after a backslash does not toggle, so in "\"a\\\": b\": c" the
    // separator is found at 8.
    if (c == '"' && !inSingle && (i == 0 || text[i - 1] != '\\')) {
      inDouble = !inDouble;
      return false;
    }
    return !inSingle && !inDouble;
  }
};

}  // namespace

int64_t findKeyValueSeparator(std::string_view text) {
  QuoteState quotes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (quotes.outside(text, i) && text[i] == ':') {
      if (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\t') return static_cast<int64_t>(i);
    }
  }
  return -1;
}

std::string_view stripTrailingComment(std::string_view text) {
  QuoteState quotes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (quotes.outside(text, i) && text[i] == '#') {
      // A "#" starts a comment only at index 0 or after a space or tab, so "x#y" stays whole.
      if (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t') {
        std::string_view out = text.substr(0, i);
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.remove_suffix(1);
        return out;
      }
    }
  }
  return text;
}

std::vector<std::string> splitTopLevelCommas(std::string_view s) {
  std::vector<std::string> parts;
  std::string cur;
  QuoteState quotes;
  int64_t depth = 0;
  auto flush = [&] {
    // Each part is trimmed and empty parts are dropped, so "a,,b," yields only "a" and "b".
    std::string_view t = utf8::trim(cur);
    if (!t.empty()) parts.emplace_back(t);
    cur.clear();
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quotes.outside(s, i)) {
      // Brackets are counted only outside quotes and are not matched by kind. They stay in the
      // part text so that unquoteScalar can parse them again.
      if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        // depth never drops below zero, so stray closers as in "]], a" do not hide later top-level
        // commas.
        if (depth > 0) --depth;
      } else if (c == ',' && depth == 0) {
        flush();
        continue;
      }
    }
    cur += c;
  }
  flush();
  return parts;
}

json::Array parseInlineArray(std::string_view inside, int depth) {
  json::Array out;
  if (utf8::trim(inside).empty()) return out;
  // The caller has already raised depth, so each element counts as one level deeper.
  for (const std::string& part : splitTopLevelCommas(inside)) out.push_back(unquoteScalar(part, depth));
  return out;
}

json::Object parseInlineObject(std::string_view inside, int depth) {
  MapBuilder obj;
  if (utf8::trim(inside).empty()) return obj.take();
  for (const std::string& part : splitTopLevelCommas(inside)) {
    int64_t sep = findKeyValueSeparator(part);
    // Parts without a separator, such as a bare "c" or "a:1" with no space, are dropped, so
    // "{a:1,b:2}" becomes an empty object.
    if (sep <= 0) continue;
    std::string_view p(part);
    std::string key(stripKeyQuotes(utf8::trim(p.substr(0, static_cast<size_t>(sep)))));
    obj.set(std::move(key), unquoteScalar(utf8::trim(p.substr(static_cast<size_t>(sep) + 1)), depth));
  }
  return obj.take();
}

json::Value unquoteScalar(std::string_view token, int depth) {
  std::string_view t = utf8::trim(token);
  // Only these lowercase spellings are null, and only "true" and "false" are booleans. "Null",
  // "True" and "yes" fall through to text.
  if (t.empty() || t == "null" || t == "~") return json::Value();
  if (t == "true") return json::Value(true);
  if (t == "false") return json::Value(false);
  if (isIntegerText(t)) {
    int64_t v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // from_chars fails beyond the int64 range, for example on 12345678901234567890. That text also
    // misses the decimal pattern and ends as a plain string.
    if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return json::Value(v);
  }
  if (isDecimalText(t)) {
    // strtod needs a NUL-terminated string, which a string_view slice may not be.
    std::string copy(t);
    double d = std::strtod(copy.c_str(), nullptr);
    // Out of the double range: left as text, like an oversized integer.
    if (std::isfinite(d)) return json::Value(d);
  }
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    std::string decoded;
    if (decodeJsonStringBody(t.substr(1, t.size() - 2), decoded)) return json::Value(std::move(decoded));
    // When decoding fails, as with "a\\qb" or an inner unescaped quote, the raw inside is kept
    // with its backslashes.
    return json::Value(std::string(t.substr(1, t.size() - 2)));
  }
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
    std::string_view in = t.substr(1, t.size() - 2);
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      out += in[i];
      // A doubled apostrophe inside single quotes stands for one, so "'it''s'" yields "it's". No
      // other escapes exist in this form.
      if (in[i] == '\'' && i + 1 < in.size() && in[i + 1] == '\'') ++i;
    }
    return json::Value(std::move(out));
  }
  // depth counts the inline collections already around the token. A 100000-deep "[[[...]]]"
  // therefore opens 64 arrays and keeps the 65th level as text starting with '['.
  if (depth < kMaxYamlDepth) {
    // Both ends must match, so "[unclosed" is text. t is non-empty here because an empty token
    // already returned null.
    if (t.front() == '[' && t.back() == ']')
      return json::Value(parseInlineArray(t.substr(1, t.size() - 2), depth + 1));
    if (t.front() == '{' && t.back() == '}')
      return json::Value(parseInlineObject(t.substr(1, t.size() - 2), depth + 1));
  }
  return json::Value(std::string(t));
}

YamlBlockResult parseYamlBlock(const std::vector<rawYamlLine>& lines, size_t start, int64_t base,
                               int depth) {
  if (start >= lines.size()) return YamlBlockResult{json::Value(json::Object::Map()), start};
  // The first line alone decides whether the block is a list or an object.
  if (isListItemLine(lines[start].text)) return parseListBlock(lines, start, base, depth);
  return parseObjectBlock(lines, start, base, depth);
}

ParsedFrontmatter ParseYamlFrontmatter(std::string_view text) {
  ParsedFrontmatter out;
  Normalised norm(text);
  std::string_view t = norm.view();
  BlockSpan span = locateBlock(t);
  // Without a block, values stay empty and the body is the whole normalised text.
  if (!span.found) {
    out.body = norm.take();
    return out;
  }
  std::vector<rawYamlLine> lines;
  std::string_view inner = t.substr(span.innerBegin, span.innerEnd - span.innerBegin);
  size_t pos = 0;
  while (pos < inner.size()) {
    size_t nl = inner.find('\n', pos);
    size_t end = nl == std::string_view::npos ? inner.size() : nl;
    std::string_view raw = inner.substr(pos, end - pos);
    pos = end + 1;
    std::string_view trimmed = utf8::trim(raw);
    // Blank lines and "#" lines are removed at any indent before parsing, so they never end a
    // block or become part of a block scalar.
    if (trimmed.empty() || trimmed.front() == '#') continue;
    int64_t indent = 0;
    while (static_cast<size_t>(indent) < raw.size() && (raw[indent] == ' ' || raw[indent] == '\t')) ++indent;
    lines.push_back(rawYamlLine{indent, std::string(trimmed)});
  }
  if (!lines.empty()) {
    // The first line's indent is the top-level base. If "  a: 1" comes first, a later line at
    // indent 0 ends parsing and is lost.
    YamlBlockResult r = parseYamlBlock(lines, 0, lines[0].indent, 0);
    // A top-level list is discarded, which leaves values empty.
    if (r.value.isObject()) out.values = std::move(r.value.asObject());
  }
  out.body = std::string(bodyAfter(t, span));
  return out;
}

std::string frontmatterBody(std::string_view text) {
  FrontmatterBody b(text);
  return std::string(b.view());
}

FrontmatterBody::FrontmatterBody(std::string_view text) {
  // One normalisation (one BOM dropped, CRLF -> LF), exactly as in
  // ParseYamlFrontmatter.
  Normalised norm(text);
  std::string_view t = norm.view();
  // When normalising copied the text, the copy is kept in owned_, so the view stays valid for as
  // long as this object lives.
  if (norm.copied()) {
    owned_ = norm.take();
    t = owned_;
    copied_ = true;
  }
  BlockSpan span = locateBlock(t);
  std::string_view body = span.found ? bodyAfter(t, span) : t;
  // A base pointer and offset are stored instead of a view, so view() can rebuild from
  // owned_.data(). That keeps it correct after this object is copied or moved.
  base_ = t.data();
  offset_ = static_cast<size_t>(body.data() - t.data());
  size_ = body.size();
}

std::string_view FrontmatterBody::view() const {
  const char* base = copied_ ? owned_.data() : base_;
  return std::string_view(base + offset_, size_);
}

}  // namespace doclib
