/*
 * Splits a Markdown body into sections at ATX headings, using linear hand-written scans that
 * follow the stated regular expressions for headings, code spans, links and fences.
 * ParseMarkdownOutline strips the front matter and calls ParseMarkdownOutlineOfBody. That function
 * walks the lines once: FenceTracker hides fenced lines, matchHeading detects headings, and
 * SlugifyHeading plus a per-slug counter assigns ids. A second pass with a stack of open headings
 * finds where each section ends. A third pass turns each heading into a DocOutlineSection with
 * 1-based lines, byte range, token estimate and content href.
 */
#include "doclib/frontmatter/outline.h"

#include <cstring>
#include <unordered_map>
#include <utility>

#include "base/url.h"
#include "base/utf8.h"
#include "doclib/frontmatter/yaml.h"

namespace doclib {

namespace {

// The pattern class \s: [\t\n\f\r ].
inline bool isReSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Step 2 of SlugifyHeading: "`([^`]+)`" -> its inside.
std::string replaceCodeSpans(std::string_view s) {
  // Fast path: with no backtick there is nothing to replace.
  if (s.find('`') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t open = s.find('`', i);
    if (open == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, open - i));
    size_t close = s.find('`', open + 1);
    if (close == std::string_view::npos) {
      // An opening backtick with no closing one is kept literally together with the rest of the
      // text.
      out.append(s.substr(open));
      break;
    }
    // The regex body needs at least one non-backtick character. The first backtick is therefore
    // emitted as is, and scanning resumes at the second one, which may still open a span. Trace
    // for "``x``": emit "`", then the span from 1 to 3 gives "x", then the final lone "`" is kept,
    // giving "`x`".
    if (close == open + 1) {  // "``": no match starting here
      out += '`';
      i = open + 1;
      continue;
    }
    out.append(s.substr(open + 1, close - open - 1));
    i = close + 1;
  }
  return out;
}

// Step 3 of SlugifyHeading: "\[([^\]]+)\]\([^)]+\)" -> the link text.
// The searches for "]" and ")" are cached so that the walk stays linear.
std::string replaceLinks(std::string_view s) {
  // Fast path: with no "[" there is no link to replace.
  if (s.find('[') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  const size_t npos = std::string_view::npos;
  size_t closeBracket = 0;  // first "]" at or after the position it was searched from
  bool bracketKnown = false;
  size_t parenFrom = npos, closeParen = npos;  // first ")" at or after parenFrom
  size_t i = 0;
  while (i < s.size()) {
    size_t open = s.find('[', i);
    if (open == npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, open - i));
    // The cached "]" is reused while it still lies after the new "[". It is searched again only
    // once it falls at or before the "[". A cached npos is never searched again, because no "]"
    // exists further on.
    if (!bracketKnown || (closeBracket != npos && closeBracket <= open)) {
      closeBracket = s.find(']', open + 1);
      bracketKnown = true;
    }
    size_t j = closeBracket;
    bool matched = false;
    // j > open + 1 requires non-empty link text, and the "(" must follow the "]" directly. For
    // "[](x)" the text is empty, so the "[" is kept and the slug ends up "x".
    if (j != npos && j > open + 1 && j + 1 < s.size() && s[j + 1] == '(') {
      // Several "[" before the same "]" share one ")" search, which keeps the walk linear on input
      // such as a long run of "[".
      if (parenFrom != j + 2) {
        parenFrom = j + 2;
        closeParen = s.find(')', parenFrom);
      }
      size_t k = closeParen;
      // k > j + 2 requires a non-empty target between the parentheses. For "[[a](b)" the match
      // starts at the first "[", so the kept text is "[a".
      if (k != npos && k > j + 2) {
        out.append(s.substr(open + 1, j - open - 1));
        i = k + 1;
        matched = true;
      }
    }
    if (!matched) {
      // An unmatched "[" is kept literally and scanning resumes right after it, so a later "[" can
      // still start a link.
      out += '[';
      i = open + 1;
    }
  }
  return out;
}

// line is the 0-based line index, and start_byte is the offset of the start of that line in the
// body.
struct RawHeading {
  std::string section_id;
  int64_t level;
  std::string title;
  size_t line;
  size_t start_byte;
};

// Matches "^(#{1,6})\s+(.+?)\s*#*\s*$" with leftmost-first semantics; on a match
// sets level and group 2.
bool matchHeading(std::string_view line, int64_t& level, std::string_view& group2) {
  size_t n = 0;
  while (n < line.size() && line[n] == '#') ++n;
  // A hash run of 1 to 6 must be followed by at least one whitespace character; n >= line.size()
  // rejects a line made only of hashes, such as "#".
  if (n == 0 || n > 6 || n >= line.size() || !isReSpace(line[n])) return false;
  std::string_view rest = line.substr(n);
  size_t w = 0;
  while (w < rest.size() && isReSpace(rest[w])) ++w;
  // "# " fails because \s+ cannot give back its only space. "#  " succeeds with a one-space group
  // that trims to an empty title.
  if (w == rest.size()) {
    // Only white space: \s+ gives one back so that .+? takes one character.
    if (w < 2) return false;
    level = static_cast<int64_t>(n);
    group2 = rest.substr(w - 1, 1);
    return true;
  }
  // The title is taken before a trailing run of whitespace, closing hashes and whitespace: "##
  // Closing ##  " gives "Closing", "# a # b #" gives "a # b", and "# C#" gives "C". \r counts as
  // whitespace, so CRLF lines match too.
  std::string_view s = rest.substr(w);
  // Smallest q such that s[q:] matches \s*#*\s* (scan from the end).
  size_t q = s.size();
  while (q > 0 && isReSpace(s[q - 1])) --q;
  while (q > 0 && s[q - 1] == '#') --q;
  while (q > 0 && isReSpace(s[q - 1])) --q;
  // The lazy group needs at least one character, so when everything would be stripped one
  // character is kept: "# #" and "# ###" both give "#".
  size_t t = q < 1 ? 1 : q;
  level = static_cast<int64_t>(n);
  group2 = s.substr(0, t);
  return true;
}

}  // namespace

// At most three leading whitespace characters are allowed (four means no fence), followed by three
// or more of the same "`" or "~". Text after the run, such as "```md", is allowed and not
// examined.
std::string_view fenceRun(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && i < 4 && isReSpace(line[i])) ++i;
  if (i > 3 || i >= line.size()) return {};
  char c = line[i];
  if (c != '`' && c != '~') return {};
  size_t j = i;
  while (j < line.size() && line[j] == c) ++j;
  if (j - i < 3) return {};
  return line.substr(i, j - i);
}

// Rounds bytes / 4 up: 1 to 4 bytes give 1 and 5 bytes give 2; zero and negative inputs give 0.
int64_t estimateTokens(int64_t bytes) { return bytes <= 0 ? 0 : (bytes + 3) / 4; }

bool FenceTracker::consume(std::string_view line) {
  // An empty line can never be a fence, so fenceRun is not called for it.
  std::string_view run = line.empty() ? std::string_view() : fenceRun(line);
  if (run.empty()) return false;
  if (!inFence) {
    inFence = true;
    fenceChar = run[0];
    fenceLen = run.size();
  } else if (run[0] == fenceChar && run.size() >= fenceLen) {
    inFence = false;
  }
  return true;
}

// The input is trimmed and lowered before the code spans and links are unwrapped. ASCII letters,
// digits and "-" are kept, a space becomes "-", and every other ASCII byte is dropped, including
// tab, "_" and "'" ("snake_case name" gives "snakecase-name"). Non-ASCII characters are kept only
// when they decode as a valid letter or number. For example, "Hello, World!" gives "hello-world".
std::string SlugifyHeading(std::string_view title) {
  std::string s = utf8::toLower(utf8::trim(title));
  s = replaceCodeSpans(s);
  s = replaceLinks(s);
  std::string kept;
  kept.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
        kept += static_cast<char>(c);
      } else if (c == ' ') {
        kept += '-';  // step 5
      }
      ++i;
      continue;
    }
    utf8::Decoded d = utf8::decode(s, i);
    if (d.valid && (utf8::isLetter(d.code) || utf8::isNumber(d.code))) kept.append(s, i, d.length);
    i += d.length;
  }
  // Steps 6 and 7: collapse runs of "-" and trim them from both ends.
  std::string out;
  out.reserve(kept.size());
  for (char c : kept) {
    if (c == '-') {
      // A hyphen is added only after a non-hyphen character, so leading hyphens vanish and runs
      // collapse: "a -- b" becomes "a----b" in kept and "a-b" here.
      if (!out.empty() && out.back() != '-') out += '-';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == '-') out.pop_back();
  // Titles with nothing kept, such as "!!!" or "", fall back to this id, so ids are never empty.
  if (out.empty()) return "section";
  return out;
}

json::Object DocOutlineSection::toJson() const {
  json::Object o = json::Object::Record();
  o.add("section_id", section_id);
  o.add("level", level);
  o.add("title", title);
  o.add("start_line", start_line);
  o.add("end_line", end_line);
  o.add("start_byte", start_byte);
  o.add("end_byte", end_byte);
  o.add("byte_size", byte_size);
  o.add("token_estimate", token_estimate);
  o.add("content_href", content_href);
  // cli_cmd stays out of the JSON until the runner fills it in.
  if (!cli_cmd.empty()) o.add("cli_cmd", cli_cmd);
  return o;
}

MarkdownOutline ParseMarkdownOutline(std::string_view text, std::string_view doc_id) {
  FrontmatterBody body(text);
  // The body view is copied into an owned string because the outline keeps the body and its byte
  // offsets refer to it.
  return ParseMarkdownOutlineOfBody(std::string(body.view()), doc_id);
}

MarkdownOutline ParseMarkdownOutlineOfBody(std::string body, std::string_view doc_id) {
  MarkdownOutline out;
  out.body = std::move(body);
  // The view is taken after the move into out.body, so every offset below indexes the stored body.
  std::string_view b(out.body);

  std::vector<RawHeading> heads;
  std::unordered_map<std::string, int64_t> counts;
  FenceTracker fences;
  size_t lineIndex = 0, lineStart = 0;
  size_t lastLine = 0;
  while (true) {
    const char* nlp = static_cast<const char*>(
        lineStart < b.size() ? std::memchr(b.data() + lineStart, '\n', b.size() - lineStart) : nullptr);
    size_t end = nlp ? static_cast<size_t>(nlp - b.data()) : b.size();
    std::string_view line = b.substr(lineStart, end - lineStart);
    // Fence lines are consumed before any heading check, so a fence line never becomes a heading,
    // whatever it starts with.
    if (fences.consume(line)) {
      // Fence lines hold neither headings nor links.
    } else if (!fences.inFence && !line.empty() && line[0] == '#') {
      int64_t level;
      std::string_view g2;
      if (matchHeading(line, level, g2)) {
        RawHeading h;
        h.level = level;
        h.title = std::string(utf8::trim(g2));
        std::string slug = SlugifyHeading(h.title);
        // The counter is keyed by the base slug only. The first "Setup" gets "setup", and later
        // ones get "setup-1", "setup-2" and so on. Generated ids are not checked against other
        // base slugs.
        int64_t& n = counts[slug];
        if (n == 0) {
          h.section_id = slug;
        } else {
          h.section_id = slug + "-" + std::to_string(n);
        }
        ++n;
        h.line = lineIndex;
        h.start_byte = lineStart;
        heads.push_back(std::move(h));
      }
    }
    lastLine = lineIndex;
    if (!nlp) break;
    lineStart = end + 1;
    ++lineIndex;
  }

  // Ends: the first later heading of the same or a higher level (a stack of
  // headings still open keeps this linear).
  struct End {
    size_t lastLine;
    size_t endByte;
  };
  // Headings that are never closed run to the last line and to the end of the body.
  std::vector<End> ends(heads.size(), End{lastLine, b.size()});
  std::vector<size_t> open;
  for (size_t k = 0; k < heads.size(); ++k) {
    // Every open heading of the same or a deeper level ends at the line before this one and at
    // this heading's start byte. The stack holds strictly increasing levels, so each heading is
    // pushed and popped once.
    while (!open.empty() && heads[open.back()].level >= heads[k].level) {
      ends[open.back()] = End{heads[k].line - 1, heads[k].start_byte};
      open.pop_back();
    }
    open.push_back(k);
  }

  std::string hrefPrefix;
  if (!doc_id.empty()) {
    // The doc id is escaped as a path segment here, and each section id is escaped as a query
    // component below.
    hrefPrefix = "/api/doc-library/resources/" + url::escapePathSegment(doc_id) + "/content?section=";
  } else {
    hrefPrefix = "?section=";
  }
  out.sections.reserve(heads.size());
  for (size_t k = 0; k < heads.size(); ++k) {
    RawHeading& h = heads[k];
    DocOutlineSection s;
    s.level = h.level;
    s.start_line = static_cast<int64_t>(h.line) + 1;
    int64_t endLine = static_cast<int64_t>(ends[k].lastLine) + 1;
    // Keeps end_line at least start_line, so a section never reports ending before it starts.
    s.end_line = endLine > s.start_line ? endLine : s.start_line;
    s.start_byte = static_cast<int64_t>(h.start_byte);
    s.end_byte = static_cast<int64_t>(ends[k].endByte);
    // byte_size is end minus start, floored at zero, and it feeds the token estimate.
    s.byte_size = s.end_byte > s.start_byte ? s.end_byte - s.start_byte : 0;
    s.token_estimate = estimateTokens(s.byte_size);
    s.content_href = hrefPrefix + url::escapeQueryComponent(h.section_id);
    s.section_id = std::move(h.section_id);
    s.title = std::move(h.title);
    out.sections.push_back(std::move(s));
  }
  out.total_bytes = static_cast<int64_t>(b.size());
  out.token_estimate = estimateTokens(out.total_bytes);
  return out;
}

}  // namespace doclib
