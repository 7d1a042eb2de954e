/*
 * Provides the metadata value rules shared by the validators: the fixed value sets and their
 * trimmed membership tests, the document id, SemVer and install path checks, and asString, which
 * renders any JSON value as text for comparisons and messages. asString uses appendValue
 * recursively, and appendValue uses formatShortDouble for doubles. toStringArray builds on
 * asString to read text lists, trimming entries and dropping duplicates.
 */
#include "doclib/frontmatter/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include <re2/re2.h>

#include "base/utf8.h"

namespace doclib {

namespace {

// The value is trimmed but not case-folded, so " skill " matches while "Doc" does not.
bool inSet(const std::vector<std::string>& set, std::string_view s) {
  s = utf8::trim(s);
  return std::find(set.begin(), set.end(), s) != set.end();
}

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The regex is compiled once on first use and shared by every later IsValidSemver call. The
// function-local static makes that first initialization thread-safe.
const RE2& versionRe() {
  static const RE2 re{re2::StringPiece(kVersionPattern.data(), kVersionPattern.size())};
  return re;
}

// Declared here because appendValue's definition comes after formatShortDouble, in a second
// anonymous namespace.
void appendValue(std::string& out, const json::Value& v, bool nested);

}  // namespace

const std::vector<std::string>& docKinds() {
  static const std::vector<std::string> v{"doc", "skill", "board"};
  return v;
}
const std::vector<std::string>& docVisibilities() {
  static const std::vector<std::string> v{"public_catalog", "private_org", "unlisted"};
  return v;
}
const std::vector<std::string>& docAccessModels() {
  static const std::vector<std::string> v{"free", "registered", "one_time_paid", "org_entitled"};
  return v;
}
const std::vector<std::string>& docPersonas() {
  static const std::vector<std::string> v{"kelp-arm", "kelp-desktop"};
  return v;
}
const std::vector<std::string>& docRiskClasses() {
  static const std::vector<std::string> v{"standard", "hardware_critical"};
  return v;
}

bool isDocKind(std::string_view s) { return inSet(docKinds(), s); }
bool isDocVisibility(std::string_view s) { return inSet(docVisibilities(), s); }
bool isDocAccessModel(std::string_view s) { return inSet(docAccessModels(), s); }
bool isDocPersona(std::string_view s) { return inSet(docPersonas(), s); }
bool isDocRiskClass(std::string_view s) { return inSet(docRiskClasses(), s); }

// kDocIdPattern, checked by hand: every read checks an id, and compiling
// the pattern would cost a short call more than all the rest of the check.
bool IsValidDocId(std::string_view id) { return id.size() <= kMaxDocIdLength && matchesDocIdPattern(id); }

std::string docIdTooLongMessage(std::string_view id) {
  return "Invalid doc_id '" + std::string(id) + "': " + std::to_string(id.size()) + " characters, more than the " +
         std::to_string(kMaxDocIdLength) + " a document id may have.";
}

// Only ASCII letters and digits are accepted, so every byte of a multi-byte UTF-8 character fails.
// There is no trimming, so "a\n" is rejected, as are an empty id and a leading '.', '_' or '-'.
bool matchesDocIdPattern(std::string_view id) {
  if (id.empty() || !isAsciiAlnum(id.front())) return false;
  return std::all_of(id.begin() + 1, id.end(),
                     [](char c) { return isAsciiAlnum(c) || c == '.' || c == '_' || c == '-'; });
}

bool IsValidSemver(std::string_view version) {
  std::string_view t = utf8::trim(version);
  return RE2::FullMatch(re2::StringPiece(t.data(), t.size()), versionRe());
}

// The path is trimmed first, then rejected if it is empty, contains NUL, a backslash or a colon,
// or is absolute. It is then split on '/' and every segment checked.
bool IsSafeLibraryInstallPath(std::string_view path) {
  std::string_view p = utf8::trim(path);
  if (p.empty()) return false;
  if (p.find('\0') != std::string_view::npos || p.find('\\') != std::string_view::npos ||
      p.find(':') != std::string_view::npos)
    return false;
  if (p.front() == '/') return false;
  std::vector<std::string_view> segs;
  size_t start = 0;
  while (true) {
    size_t slash = p.find('/', start);
    std::string_view seg = p.substr(start, slash == std::string_view::npos ? p.npos : slash - start);
    // An empty segment catches "//" and a trailing slash, for example ".agents/docs/" ends with an
    // empty segment. "." and ".." are refused wherever they appear.
    if (seg.empty() || seg == "." || seg == "..") return false;
    segs.push_back(seg);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // At least three segments are needed, so ".agents/x.md" fails. The ".md" test is case-sensitive
  // and applies to the whole text, so a last segment that is just ".md" still passes.
  if (segs.size() < 3 || segs[0] != ".agents") return false;
  if (!p.ends_with(".md")) return false;
  return segs[1] == "docs" || segs[1] == "skills";
}

// The shortest digits come from to_chars without a precision. The scientific form is written first
// only to read the decimal exponent, which then picks between that form and fixed notation.
std::string formatShortDouble(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Scientific form with the shortest round-trip digits: "d.ddde+XX".
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = sci.find('e');
  int exp = 0;
  if (e != std::string_view::npos) {
    std::string_view es = sci.substr(e + 1);
    if (!es.empty() && es.front() == '+') es.remove_prefix(1);
    // The exponent is parsed from the text after 'e', with any '+' dropped first, because
    // from_chars does not accept a leading plus. For example, 1234567.0 gives "1.234567e+06", so
    // exp is 6.
    std::from_chars(es.data(), es.data() + es.size(), exp);
  }
  // With exp 6 the scientific text is kept, giving "1.234567e+06". 123456.0 has exp 5 and falls
  // through to fixed "123456". Zero always takes the fixed path, giving "0" or "-0".
  if (d != 0 && (exp < -4 || exp >= 6)) return std::string(sci);  // to_chars writes >= 2 exponent digits
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

namespace {

void appendValue(std::string& out, const json::Value& v, bool nested) {
  switch (v.type()) {
    case json::Value::Type::kNull:
      // A top-level null adds nothing, so asString(null) is "". A null inside a list or object
      // shows as "<nil>", so it stays visible between the separators.
      if (nested) out += "<nil>";
      break;
    case json::Value::Type::kBool: out += v.asBool() ? "true" : "false"; break;
    case json::Value::Type::kInt: {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, v.asInt());
      out.append(buf, r.ptr);
      break;
    }
    case json::Value::Type::kDouble: out += formatShortDouble(v.asDouble()); break;
    case json::Value::Type::kString: out += v.asString(); break;
    case json::Value::Type::kArray: {
      out += '[';
      bool first = true;
      for (const json::Value& item : v.asArray()) {
        if (!first) out += ' ';
        first = false;
        appendValue(out, item, true);
      }
      out += ']';
      break;
    }
    case json::Value::Type::kObject: {
      std::vector<const json::Member*> members;
      for (const json::Member& m : v.asObject().members()) members.push_back(&m);
      // Pointers are sorted so members are not copied. stable_sort orders keys bytewise and keeps
      // insertion order among equal keys, so the output does not depend on how members were
      // stored.
      std::stable_sort(members.begin(), members.end(),
                       [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
      out += "map[";
      bool first = true;
      for (const json::Member* m : members) {
        if (!first) out += ' ';
        first = false;
        out += m->key;
        out += ':';
        appendValue(out, m->value, true);
      }
      out += ']';
      break;
    }
  }
}

}  // namespace

// Text values are returned exactly as stored, untrimmed. Every other type goes through appendValue
// at top level.
std::string asString(const json::Value& value) {
  if (value.isString()) return value.asString();
  std::string out;
  appendValue(out, value, false);
  return out;
}

std::string asString(const json::Value* value) { return value ? asString(*value) : std::string(); }

std::string trimmedString(const json::Object& metadata, std::string_view key) {
  return std::string(utf8::trim(asString(metadata.find(key))));
}

std::vector<std::string> toStringArray(const json::Value* value) {
  std::vector<std::string> out;
  if (!value || !value->isArray()) return out;
  // The set records trimmed texts already taken, so only the first occurrence survives: [" a ",
  // "a"] gives ["a"]. Dropping empties happens before the insert, so "" never enters the set.
  std::unordered_set<std::string> seen;  // keeps long hostile lists linear
  for (const json::Value& item : value->asArray()) {
    // Nulls are skipped outright. A null nested inside a list item still renders as "<nil>"
    // through asString.
    if (item.isNull()) continue;
    std::string s(utf8::trim(asString(item)));
    if (s.empty() || !seen.insert(s).second) continue;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace doclib
