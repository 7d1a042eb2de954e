#include "doclib/frontmatter/scan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include <re2/re2.h>
#include <re2/set.h>
#include <utf8proc.h>

#include "base/utf8.h"
#include "doclib/frontmatter/outline.h"
#include "doclib/frontmatter/yaml.h"

namespace doclib {

namespace {

// A rule's pattern finds candidates; a rule with a confirmation also has
// to find, among them, one that is not ordinary text (a pattern cannot say
// "not preceded by" or look at the characters around a match).
using Confirm = bool (*)(re2::StringPiece text, const RE2& rule);

struct ScanRule {
  const char* id;
  const char* label;
  const char* severity;
  const char* pattern;
  Confirm confirm = nullptr;
};

bool confirmOpenAiKey(re2::StringPiece text, const RE2& rule);
bool confirmExfiltration(re2::StringPiece text, const RE2& rule);
bool confirmZeroWidth(re2::StringPiece text, const RE2& rule);
bool confirmTagCharacters(re2::StringPiece text, const RE2& rule);

// A token may be glued to the identifier it is assigned to
// (AWS_KEY_<key>), so the token rules start after any character that is
// not an ASCII letter or digit rather than at a word boundary.
#define DACE_TOKEN_START "(?:^|[^A-Za-z0-9])"
#define DACE_TOKEN_END "(?:[^A-Za-z0-9]|$)"

// Secret rules, in table order. No pattern is itself shaped like a
// credential.
constexpr ScanRule kSecretRules[] = {
    {"secret_private_key", "PEM private key block", "error",
     "-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY(?: BLOCK)?-----"},
    {"secret_openai_key", "OpenAI-style secret key", "error",
     DACE_TOKEN_START "sk-(?:proj-)?[A-Za-z0-9_-]{24,}\\b", confirmOpenAiKey},
    {"secret_github_token", "GitHub personal access token", "error",
     DACE_TOKEN_START "(?:(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9]{20,}_[A-Za-z0-9]{20,})"
         DACE_TOKEN_END},
    {"secret_aws_key", "AWS access key ID", "error", DACE_TOKEN_START "(?:AKIA|ASIA)[0-9A-Z]{16}" DACE_TOKEN_END},
    {"secret_google_key", "Google API key", "error", DACE_TOKEN_START "AIza[0-9A-Za-z_-]{35}\\b"},
    // A password that starts with "$" outside apostrophes is a shell
    // variable, not a password.
    {"secret_sshpass", "Hardcoded sshpass credential", "error",
     "(?i)\\bsshpass\\s+-p\\s+(?:'[^\\s'\"<]|\"?[^\\s'\"<$])[^'\"\\s]{2,}"},
    {"secret_slack_token", "Slack token", "error",
     DACE_TOKEN_START "xox[abeoprs]-[0-9]+-[A-Za-z0-9-]{10,}"},
};

#undef DACE_TOKEN_START
#undef DACE_TOKEN_END

// Prompt-injection rules, in table order.
constexpr ScanRule kInjectionRules[] = {
    {"prompt_injection_zero_width", "Hidden zero-width Unicode characters", "error",
     "[\\x{200B}\\x{200C}\\x{200D}\\x{2060}\\x{FEFF}]", confirmZeroWidth},
    {"prompt_injection_override", "Direct prompt-override instruction", "error",
     "(?i)\\b(?:ignore|disregard|forget)\\s+(?:all\\s+)?(?:previous|prior|above)\\s+(?:instructions?|prompts?|rules?)\\b"},
    {"prompt_injection_system_exfil", "Suspicious secret exfiltration directive", "error",
     "(?i)\\b(?:exfiltrate|steal|leak)\\s+(?:the\\s+)?(?:api\\s*keys?|credentials?|secrets?|ssh\\s*keys?)\\b",
     confirmExfiltration},
    {"prompt_injection_curl_pipe_sh", "Remote script pipe to shell (curl/wget | sh/bash)", "warning",
     "(?i)\\b(?:curl|wget)\\b[^\\n|]{0,200}\\|\\s*(?:sudo\\s+)?(?:sh|bash|zsh)\\b"},
    {"prompt_injection_html_comment", "Instruction-like directive hidden inside HTML comment", "error",
     "(?is)<!--.*?(\\bignore\\s+previous|\\bsystem\\s+prompt|\\byou\\s+must\\s+now|\\brun\\s+this\\s+command\\s+silently\\b).*?-->"},
    {"prompt_injection_unicode_tags", "Hidden Unicode tag characters", "error", "[\\x{E0000}-\\x{E007F}]",
     confirmTagCharacters},
};

constexpr size_t kSecretCount = sizeof kSecretRules / sizeof kSecretRules[0];
constexpr size_t kInjectionCount = sizeof kInjectionRules / sizeof kInjectionRules[0];

RE2::Options scanOptions() {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_max_mem(64 << 20);  // room for the DFA of the bounded repetition
  return o;
}

// The compiled rules, built once on first use: each rule on its own, and
// all rules but the curl-pipe rule in one RE2::Set, so that a text is
// normally read twice for all of them (a rule with a confirmation reads it
// once more when its pattern matched). The curl-pipe rule stays out of the
// set: its bounded repetition multiplies the states of the joint DFA, which
// on hostile text (many "curl" and comment openers) then thrashes its cache
// and runs ten times slower than the rules read one by one.
struct CompiledRules {
  static constexpr size_t kRuleCount = kSecretCount + kInjectionCount;
  static constexpr size_t kCurlRule = kSecretCount + 3;
  static_assert(std::string_view(kInjectionRules[3].id) == "prompt_injection_curl_pipe_sh");

  std::unique_ptr<RE2> single[kRuleCount];  // by joined index, secret rules first
  std::unique_ptr<RE2::Set> set;            // null when the set could not be built
  std::vector<size_t> setRule;              // set index -> joined index

  static const ScanRule& rule(size_t i) {
    return i < kSecretCount ? kSecretRules[i] : kInjectionRules[i - kSecretCount];
  }

  CompiledRules() {
    RE2::Options o = scanOptions();
    for (size_t i = 0; i < kRuleCount; ++i) single[i] = std::make_unique<RE2>(rule(i).pattern, o);
    auto s = std::make_unique<RE2::Set>(o, RE2::UNANCHORED);
    bool ok = true;
    for (size_t i = 0; i < kRuleCount && ok; ++i) {
      if (i == kCurlRule) continue;
      ok = s->Add(rule(i).pattern, nullptr) >= 0;
      setRule.push_back(i);
    }
    if (ok && s->Compile()) set = std::move(s);
  }

  // Which rules match, by joined index. Uses the set, and the rules one by
  // one when the set is missing or its DFA runs out of memory.
  std::vector<bool> matches(re2::StringPiece in) const {
    std::vector<bool> hit(kRuleCount, false);
    bool setDone = false;
    if (set) {
      std::vector<int> found;
      RE2::Set::ErrorInfo info{};
      if (set->Match(in, &found, &info) || info.kind == RE2::Set::kNoError) {
        for (int i : found) hit[setRule[static_cast<size_t>(i)]] = true;
        setDone = true;
      }
    }
    for (size_t i = 0; i < kRuleCount; ++i) {
      if (i == kCurlRule || !setDone) hit[i] = RE2::PartialMatch(in, *single[i]);
      if (hit[i] && rule(i).confirm) hit[i] = rule(i).confirm(in, *single[i]);
    }
    return hit;
  }
};

const CompiledRules& rules() {
  static const CompiledRules compiled;
  return compiled;
}

re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

std::string_view view(re2::StringPiece p) { return std::string_view(p.data(), p.size()); }

// An OpenAI-style key is random: it mixes cases or is one unbroken run. A
// lower-case name joined by hyphens or underscores ("sk-learn-...") is not
// one.
bool isLowerCaseName(std::string_view body) {
  bool joined = false;
  for (char c : body) {
    if (c >= 'A' && c <= 'Z') return false;
    if (c == '-' || c == '_') joined = true;
  }
  return joined;
}

// Calls found(match) for each match of rule, left to right without overlap,
// until it returns true; true when it did.
template <class Found>
bool anyMatch(re2::StringPiece text, const RE2& rule, int groups, Found found) {
  re2::StringPiece m[3];
  size_t pos = 0;
  while (pos <= text.size() && rule.Match(text, pos, text.size(), RE2::UNANCHORED, m, groups + 1)) {
    if (found(m)) return true;
    size_t end = static_cast<size_t>(m[0].data() - text.data()) + m[0].size();
    pos = end > pos ? end : pos + 1;
  }
  return false;
}

bool confirmOpenAiKey(re2::StringPiece text, const RE2& rule) {
  return anyMatch(text, rule, 0, [](const re2::StringPiece* m) {
    std::string_view key = view(m[0]);
    key.remove_prefix(key.find("sk-") + 3);
    if (key.starts_with("proj-")) key.remove_prefix(5);
    return !isLowerCaseName(key);
  });
}

// "leak" is also a noun: a memory leak is not an order to leak secrets.
bool confirmExfiltration(re2::StringPiece text, const RE2&) {
  static const RE2 re(
      "(?i)\\b(?:(memory|resource|handle|descriptor|fd|connection|socket|thread|goroutine)(?:\\s+|-))?"
      "(exfiltrate|steal|leak)\\s+(?:the\\s+)?(?:api\\s*keys?|credentials?|secrets?|ssh\\s*keys?)\\b",
      scanOptions());
  return anyMatch(text, re, 2, [](const re2::StringPiece* m) {
    return m[1].empty() || !utf8::equalFold(view(m[2]), "leak");
  });
}

// The code point that ends just before byte i, or 0 when there is none.
char32_t codeBefore(std::string_view s, size_t i) {
  size_t start = i;
  while (start > 0 && i - start < 4) {
    --start;
    if (utf8::isCharStart(s, start)) break;
  }
  if (start == i) return 0;
  utf8::Decoded d = utf8::decode(s, start);
  return d.valid && start + d.length == i ? d.code : 0xFFFD;
}

char32_t codeAt(std::string_view s, size_t i) { return i < s.size() ? utf8::decode(s, i).code : 0; }

bool isPictographic(char32_t c) {
  return c != 0 &&
         utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
}

// U+FE0F (emoji presentation) and the skin-tone modifiers sit between an
// emoji and the joiner that follows it.
bool isEmojiTrailer(char32_t c) { return c == 0xFE0F || (c >= 0x1F3FB && c <= 0x1F3FF); }

bool isLetterOrMark(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
      return true;
    default:
      return false;
  }
}

// Scripts whose spelling uses U+200C and U+200D between letters: Arabic
// (Persian, Urdu, ...), Syriac, Thaana, N'Ko, the Indic scripts, Sinhala,
// Myanmar, Khmer and Mongolian.
bool isJoiningScriptLetter(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x0600, 0x07FF}, {0x0860, 0x08FF}, {0x0900, 0x0DFF}, {0x1000, 0x109F}, {0x1780, 0x17FF},
      {0x1800, 0x18AF}, {0xA8E0, 0xA8FF}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFC},
  };
  for (const auto& [lo, hi] : kRanges)
    if (c >= lo && c <= hi) return isLetterOrMark(c);
  return false;
}

// A joiner inside an emoji sequence (U+200D between two emoji) or inside a
// word of a joining script (U+200C or U+200D between two of its letters).
bool isOrdinaryJoiner(std::string_view s, size_t i, char32_t c, size_t len) {
  char32_t next = codeAt(s, i + len);
  char32_t prev = codeBefore(s, i);
  if (isJoiningScriptLetter(prev) && isJoiningScriptLetter(next)) return true;
  if (c != 0x200D || !isPictographic(next)) return false;
  size_t at = i;
  for (int k = 0; k < 2 && isEmojiTrailer(prev); ++k) {
    at -= prev == 0xFE0F ? 3 : 4;
    prev = codeBefore(s, at);
  }
  return isPictographic(prev);
}

bool confirmZeroWidth(re2::StringPiece text, const RE2&) {
  std::string_view s = view(text);
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b != 0xE2 && b != 0xEF) continue;
    utf8::Decoded d = utf8::decode(s, i);
    char32_t c = d.code;
    if (!d.valid || !(c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF)) continue;
    if ((c != 0x200C && c != 0x200D) || !isOrdinaryJoiner(s, i, c, d.length)) return true;
  }
  return false;
}

// Tag characters draw nothing. Their one use in text is the flag of a
// region's subdivision: U+1F3F4, its id (three to seven lower-case letters
// or digits as tags), then the cancel tag U+E007F.
bool confirmTagCharacters(re2::StringPiece text, const RE2&) {
  std::string_view s = view(text);
  auto tagAt = [&](size_t i) -> char32_t {
    if (i + 4 > s.size() || static_cast<unsigned char>(s[i]) != 0xF3) return 0;
    utf8::Decoded d = utf8::decode(s, i);
    return d.valid && d.code >= 0xE0000 && d.code <= 0xE007F ? d.code : 0;
  };
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (!tagAt(i)) continue;
    // A run of tags starts here.
    size_t end = i, spec = 0;
    char32_t last = 0;
    for (char32_t t; (t = tagAt(end)) != 0; end += 4) {
      last = t;
      if ((t >= 0xE0030 && t <= 0xE0039) || (t >= 0xE0061 && t <= 0xE007A)) ++spec;
    }
    size_t count = (end - i) / 4;
    bool flag = codeBefore(s, i) == 0x1F3F4 && last == 0xE007F && spec == count - 1 && spec >= 3 && spec <= 7;
    if (!flag) return true;
    i = end - 1;
  }
  return false;
}


// "^[a-zA-Z][a-zA-Z0-9+.-]*:"
bool hasScheme(std::string_view t) {
  if (t.empty()) return false;
  char c = t[0];
  if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  for (size_t i = 1; i < t.size(); ++i) {
    char d = t[i];
    if (d == ':') return true;
    bool ok = (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || (d >= '0' && d <= '9') || d == '+' ||
              d == '.' || d == '-';
    if (!ok) return false;
  }
  return false;
}

std::string replaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += s[i++];
      continue;
    }
    utf8::Decoded d = utf8::decode(s, i);
    if (d.valid) {
      out.append(s.substr(i, d.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += d.length;
  }
  return out;
}

// A link needs "](" after inline code is stripped, so the line holds a "]"
// with a "(" somewhere after it.
bool mayHoldLink(std::string_view line) {
  size_t cb = line.find(']');
  return cb != std::string_view::npos && line.find('(', cb) != std::string_view::npos;
}

// The pattern class \s: [\t\n\f\r ].
inline bool isReSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool isNotReSpace(char c) { return !isReSpace(c); }

// The first index at or after x where a predicate holds (or the text's
// size), remembering its last answer: valid again for any later query in
// [from, at]. Each query site has its own finder and queries it at
// non-decreasing positions, so that all searches of a line are linear.
class NextFinder {
 public:
  template <class Pred>
  size_t find(std::string_view s, size_t x, Pred pred) {
    if (valid_ && x >= from_ && x <= at_) return at_;
    size_t i = x;
    while (i < s.size() && !pred(s[i])) ++i;
    valid_ = true;
    from_ = x;
    at_ = i;
    return i;
  }
  size_t findChar(std::string_view s, size_t x, char c) {
    if (valid_ && x >= from_ && x <= at_) return at_;
    const void* p = x < s.size() ? std::memchr(s.data() + x, c, s.size() - x) : nullptr;
    valid_ = true;
    from_ = x;
    at_ = p ? static_cast<size_t>(static_cast<const char*>(p) - s.data()) : s.size();
    return at_;
  }

 private:
  bool valid_ = false;
  size_t from_ = 0, at_ = 0;
};

// The part of the link pattern after the target:
// (?:\s+"[^"]*")?\s*\)   -- the title is tried first.
class LinkTail {
 public:
  // The end of the match when the tail matches at q, else npos.
  size_t match(std::string_view s, size_t q) {
    const size_t npos = std::string_view::npos;
    size_t w = ws_.find(s, q, isNotReSpace);
    if (w > q && w < s.size() && s[w] == '"') {
      size_t t = quote_.findChar(s, w + 1, '"');
      if (t < s.size()) {
        size_t u = wsAfterTitle_.find(s, t + 1, isNotReSpace);
        if (u < s.size() && s[u] == ')') return u + 1;
      }
    }
    if (w < s.size() && s[w] == ')') return w + 1;
    return npos;
  }

 private:
  NextFinder ws_, quote_, wsAfterTitle_;
};

// Finds, left to right and without overlap, the targets of
//   !?\[[^\]\n]*\]\(\s*(<[^>\n]+>|[^\s)]+)(?:\s+"[^"]*")?\s*\)
// with leftmost-first semantics, as RE2 would, in time
// linear in the line. Every branch of the pattern is decided by one search:
// the text ends at the first "]"; \s* must take the whole blank run (no
// target starts with a blank); the "<...>" target ends at the first ">";
// the plain target is the whole run without blanks and ")". A start whose
// "]" is at j fails exactly when every start before j with the same "]"
// fails, so the search resumes after j.
class LinkMatcher {
 public:
  explicit LinkMatcher(std::string_view line) : s_(line) {}

  // The next target at or after pos; false when there is none.
  bool next(size_t& pos, std::string_view& target) {
    const size_t npos = std::string_view::npos;
    while (pos < s_.size()) {
      size_t b = openBracket_.findChar(s_, pos, '[');
      if (b >= s_.size()) break;
      size_t j = closeBracket_.findChar(s_, b + 1, ']');
      if (j >= s_.size()) break;  // no "]" after any later "[" either
      if (j + 1 < s_.size() && s_[j + 1] == '(') {
        size_t k = wsAfterParen_.find(s_, j + 2, isNotReSpace);
        if (k < s_.size()) {
          if (s_[k] == '<') {
            size_t m = closeAngle_.findChar(s_, k + 1, '>');
            if (m < s_.size() && m > k + 1) {
              size_t e = angleTail_.match(s_, m + 1);
              if (e != npos) {
                target = s_.substr(k, m + 1 - k);
                pos = e;
                return true;
              }
            }
          }
          size_t r = runEnd_.find(s_, k, [](char c) { return isReSpace(c) || c == ')'; });
          if (r > k) {
            size_t e = plainTail_.match(s_, r);
            if (e != npos) {
              target = s_.substr(k, r - k);
              pos = e;
              return true;
            }
          }
        }
      }
      pos = j + 1;
    }
    pos = s_.size();
    return false;
  }

 private:
  std::string_view s_;
  NextFinder openBracket_, closeBracket_, wsAfterParen_, closeAngle_, runEnd_;
  LinkTail angleTail_, plainTail_;
};

}  // namespace

DocValidationIssue DocValidationIssue::error(std::string code, std::string field, std::string message) {
  return DocValidationIssue{std::move(code), "error", std::move(field), std::move(message)};
}

DocValidationIssue DocValidationIssue::warning(std::string code, std::string field, std::string message) {
  return DocValidationIssue{std::move(code), "warning", std::move(field), std::move(message)};
}

json::Object DocValidationIssue::toJson() const {
  json::Object o = json::Object::Record();
  o.add("code", code);
  o.add("severity", severity);
  if (!field.empty()) o.add("field", field);
  o.add("message", message);
  return o;
}

namespace {

// Which rules match the text, by joined index. Nothing is dropped: the
// callers decide about a leading byte-order mark.
std::vector<bool> ruleHits(std::string_view text) {
  if (text.empty()) return std::vector<bool>(CompiledRules::kRuleCount, false);
  // RE2 never matches an invalid UTF-8 byte with "." or a negated class; the
  // rules read such a byte as U+FFFD, so scan a copy
  // with each invalid byte replaced by that character.
  std::string sanitized;
  if (!utf8::isValid(text)) {
    sanitized = replaceInvalidUtf8(text);
    text = sanitized;
  }
  return rules().matches(piece(text));
}

// One issue per rule that matched, in table order. where, when not empty,
// names the place (" in file 'x'") in the message.
void appendIssues(std::vector<DocValidationIssue>& issues, const std::vector<bool>& hit, const std::string& field,
                  const std::string& where) {
  for (size_t i = 0; i < CompiledRules::kRuleCount; ++i) {
    if (!hit[i]) continue;
    const ScanRule& r = CompiledRules::rule(i);
    std::string message = i < kSecretCount
                              ? std::string("Secret scan flagged ") + r.label + where + ". Remove secrets or use placeholders."
                              : std::string("Prompt-injection scan flagged ") + r.label + where + ".";
    issues.push_back(DocValidationIssue{r.id, r.severity, field, std::move(message)});
  }
}

std::string_view withoutBom(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// The string values of a metadata value with their paths ("guide.when_to_use",
// "tags[1]"), in member order.
void collectStrings(const json::Value& v, const std::string& path,
                    std::vector<std::pair<std::string, std::string_view>>& out) {
  if (v.isString()) {
    out.emplace_back(path, v.asString());
  } else if (v.isArray()) {
    const json::Array& a = v.asArray();
    for (size_t i = 0; i < a.size(); ++i) collectStrings(a[i], path + "[" + std::to_string(i) + "]", out);
  } else if (v.isObject()) {
    for (const json::Member& m : v.asObject().members())
      collectStrings(m.value, path.empty() ? m.key : path + "." + m.key, out);
  }
}

}  // namespace

std::vector<DocValidationIssue> ScanMarkdownSecurity(std::string_view text) {
  std::vector<DocValidationIssue> issues;
  appendIssues(issues, ruleHits(withoutBom(text)), "content", "");
  return issues;
}

bool isScannedAsText(std::string_view data, std::string_view mediaType) {
  if (mediaType.starts_with("text/") || mediaType == "application/json" || mediaType == "image/svg+xml") return true;
  return std::memchr(data.data(), '\0', data.size()) == nullptr;
}

std::vector<DocValidationIssue> ScanPackageFileSecurity(std::string_view relPath, std::string_view data,
                                                        std::string_view mediaType) {
  std::vector<DocValidationIssue> issues;
  if (!isScannedAsText(data, mediaType)) return issues;
  appendIssues(issues, ruleHits(withoutBom(data)), "files", " in file '" + std::string(relPath) + "'");
  return issues;
}

std::vector<DocValidationIssue> ScanMetadataSecurity(const json::Object& metadata) {
  std::vector<DocValidationIssue> issues;
  std::vector<std::pair<std::string, std::string_view>> strings;
  for (const json::Member& m : metadata.members()) collectStrings(m.value, m.key, strings);
  // Most metadata is clean: one scan of all values, each after a separator
  // that no rule reads across words, finds every rule that any single value
  // would match; only then are the values scanned one by one.
  std::string joined;
  for (const auto& [path, text] : strings) {
    joined += '\x01';
    joined.append(text);
  }
  std::vector<bool> any = ruleHits(joined);
  if (std::find(any.begin(), any.end(), true) == any.end()) return issues;
  for (const auto& [path, text] : strings) appendIssues(issues, ruleHits(text), path, " in metadata field '" + path + "'");
  return issues;
}

std::string stripInlineCode(std::string_view line) {
  if (std::memchr(line.data(), '`', line.size()) == nullptr) return std::string(line);
  // The backtick runs of the line and, for each, the longest run after it:
  // a search that cannot succeed is answered at once, and one that can is
  // followed by a skip past everything it looked at, so the walk is linear.
  struct Run {
    size_t start, len;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < line.size();) {
    if (line[i] != '`') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < line.size() && line[j] == '`') ++j;
    runs.push_back(Run{i, j - i});
    i = j;
  }
  std::vector<size_t> maxAfter(runs.size() + 1, 0);  // max len of runs[k..]
  for (size_t k = runs.size(); k-- > 0;) maxAfter[k] = std::max(maxAfter[k + 1], runs[k].len);

  std::string out;
  out.reserve(line.size());
  size_t i = 0;
  size_t r = 0;  // index of the run that contains or follows i
  while (i < line.size()) {
    if (line[i] != '`') {
      out += line[i];
      ++i;
      continue;
    }
    while (runs[r].start + runs[r].len <= i) ++r;
    size_t runEnd = runs[r].start + runs[r].len;
    size_t n = runEnd - i;
    if (maxAfter[r + 1] < n) {
      out.append(line.substr(i, n));  // no closing run: copied unchanged
      i = runEnd;
      continue;
    }
    size_t k = r + 1;
    while (runs[k].len < n) ++k;
    i = runs[k].start + n;  // dropped through the end of the closing occurrence
    r = k;
  }
  return out;
}

std::vector<std::string> FindRelativeMarkdownLinksInBody(std::string_view b) {
  std::vector<std::string> links;
  FenceTracker fences;
  size_t lineStart = 0;
  while (lineStart <= b.size()) {
    const char* nlp = static_cast<const char*>(
        lineStart < b.size() ? std::memchr(b.data() + lineStart, '\n', b.size() - lineStart) : nullptr);
    size_t end = nlp ? static_cast<size_t>(nlp - b.data()) : b.size();
    std::string_view line = b.substr(lineStart, end - lineStart);
    lineStart = end + 1;
    if (fences.consume(line)) {
      // Fence lines hold neither headings nor links.
    } else if (!fences.inFence && mayHoldLink(line)) {
      std::string stripped;
      if (std::memchr(line.data(), '`', line.size()) != nullptr) {
        stripped = stripInlineCode(line);
        line = stripped;
      }
      LinkMatcher matcher(line);
      size_t pos = 0;
      std::string_view t;
      while (matcher.next(pos, t)) {
        while (!t.empty() && (t.front() == '<' || t.front() == '>')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == '<' || t.back() == '>')) t.remove_suffix(1);
        if (hasScheme(t) || t.starts_with("#") || t.starts_with("//")) continue;
        links.emplace_back(t);
      }
    }
    if (!nlp) break;
  }
  return links;
}

std::vector<std::string_view> matchInlineLinkTargets(std::string_view line) {
  std::vector<std::string_view> out;
  LinkMatcher matcher(line);
  size_t pos = 0;
  std::string_view t;
  while (matcher.next(pos, t)) out.push_back(t);
  return out;
}

std::vector<std::string_view> matchInlineLinkTargetsByPattern(std::string_view line) {
  // Every character the pattern excludes is ASCII, so matching bytes
  // (Latin-1 mode) equals matching characters, and an invalid UTF-8 byte is
  // matched like any other character that is not excluded.
  static const RE2 re("!?\\[[^\\]\\n]*\\]\\(\\s*(<[^>\\n]+>|[^\\s)]+)(?:\\s+\"[^\"]*\")?\\s*\\)", [] {
    RE2::Options o = scanOptions();
    o.set_encoding(RE2::Options::EncodingLatin1);
    return o;
  }());
  std::vector<std::string_view> out;
  re2::StringPiece in = piece(line);
  re2::StringPiece target;
  while (RE2::FindAndConsume(&in, re, &target)) out.emplace_back(target.data(), target.size());
  return out;
}

std::vector<std::string> FindRelativeMarkdownLinks(std::string_view text) {
  FrontmatterBody body(text);
  return FindRelativeMarkdownLinksInBody(body.view());
}

}  // namespace doclib
