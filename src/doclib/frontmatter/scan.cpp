#include "doclib/frontmatter/scan.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include <re2/re2.h>
#include <re2/set.h>

#include "base/utf8.h"
#include "doclib/frontmatter/outline.h"
#include "doclib/frontmatter/yaml.h"

namespace doclib {

namespace {

struct ScanRule {
  const char* id;
  const char* label;
  const char* severity;
  const char* pattern;
};

// Secret rules, in table order. No pattern is itself shaped like a
// credential.
constexpr ScanRule kSecretRules[] = {
    {"secret_private_key", "PEM private key block", "error",
     "-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY(?: BLOCK)?-----"},
    {"secret_openai_key", "OpenAI-style secret key", "error", "\\bsk-(?:proj-)?[A-Za-z0-9_-]{24,}\\b"},
    {"secret_github_token", "GitHub personal access token", "error",
     "\\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{20,}\\b"},
    {"secret_aws_key", "AWS access key ID", "error", "\\bAKIA[0-9A-Z]{16}\\b"},
    {"secret_google_key", "Google API key", "error", "\\bAIza[0-9A-Za-z_-]{35}\\b"},
    {"secret_sshpass", "Hardcoded sshpass credential", "error",
     "(?i)\\bsshpass\\s+-p\\s+['\"]?[^\\s'\"<][^'\"\\s]{2,}"},
};

// Prompt-injection rules, in table order.
constexpr ScanRule kInjectionRules[] = {
    {"prompt_injection_zero_width", "Hidden zero-width Unicode characters", "error",
     "[\\x{200B}\\x{200C}\\x{200D}\\x{2060}\\x{FEFF}]"},
    {"prompt_injection_override", "Direct prompt-override instruction", "error",
     "(?i)\\b(?:ignore|disregard|forget)\\s+(?:all\\s+)?(?:previous|prior|above)\\s+(?:instructions?|prompts?|rules?)\\b"},
    {"prompt_injection_system_exfil", "Suspicious secret exfiltration directive", "error",
     "(?i)\\b(?:exfiltrate|steal|leak)\\s+(?:the\\s+)?(?:api\\s*keys?|credentials?|secrets?|ssh\\s*keys?)\\b"},
    {"prompt_injection_curl_pipe_sh", "Remote script pipe to shell (curl/wget | sh/bash)", "warning",
     "(?i)\\b(?:curl|wget)\\b[^\\n|]{0,200}\\|\\s*(?:sudo\\s+)?(?:sh|bash|zsh)\\b"},
    {"prompt_injection_html_comment", "Instruction-like directive hidden inside HTML comment", "error",
     "(?is)<!--.*?(\\bignore\\s+previous|\\bsystem\\s+prompt|\\byou\\s+must\\s+now|\\brun\\s+this\\s+command\\s+silently\\b).*?-->"},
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
// normally read twice for all eleven. The curl-pipe rule stays out of the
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
    }
    return hit;
  }
};

const CompiledRules& rules() {
  static const CompiledRules compiled;
  return compiled;
}

re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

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

std::vector<DocValidationIssue> ScanMarkdownSecurity(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<DocValidationIssue> issues;
  if (text.empty()) return issues;
  const CompiledRules& r = rules();
  // RE2 never matches an invalid UTF-8 byte with "." or a negated class; the
  // rules read such a byte as U+FFFD, so scan a copy
  // with each invalid byte replaced by that character.
  std::string sanitized;
  if (!utf8::isValid(text)) {
    sanitized = replaceInvalidUtf8(text);
    text = sanitized;
  }
  std::vector<bool> hit = r.matches(piece(text));
  for (size_t i = 0; i < kSecretCount; ++i) {
    if (hit[i]) {
      issues.push_back(DocValidationIssue{kSecretRules[i].id, kSecretRules[i].severity, "content",
                                          std::string("Secret scan flagged ") + kSecretRules[i].label +
                                              ". Remove secrets or use placeholders."});
    }
  }
  for (size_t i = 0; i < kInjectionCount; ++i) {
    if (hit[kSecretCount + i]) {
      issues.push_back(DocValidationIssue{kInjectionRules[i].id, kInjectionRules[i].severity, "content",
                                          std::string("Prompt-injection scan flagged ") +
                                              kInjectionRules[i].label + "."});
    }
  }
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
