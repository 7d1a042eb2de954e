/*
 * Turns one page of a Markdown tree into its stored form. treeDocId builds the id from the
 * relative path through slugPart, and firstParagraphText takes a plain-text summary.
 * rewriteTreeLinks walks the body line by line, passing over fenced code, and splices in new link
 * targets. resolveLink decodes each relative target, joins it to the page's folder and tries
 * several file forms against the caller's TreeResolver, which alone decides whether a path is a
 * page or a file.
 */
#include "doclib/intake/tree_page.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/utf8.h"
#include "doclib/frontmatter/outline.h"
#include "doclib/frontmatter/scan.h"
#include "doclib/intake/tree_walk.h"

namespace doclib {

namespace {

// Lower-cases ASCII letters and keeps letters, digits and '_'. Every other byte, including each
// byte of a non-ASCII character, only marks a gap: it is written as one '-' before the next kept
// character, so leading and trailing runs leave nothing. For example, "Getting Started" gives
// "getting-started", and "---" gives "" and so "page".
std::string slugPart(std::string_view part) {
  std::string out;
  bool dash = false;
  for (char c : part) {
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    bool keep = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '_';
    if (keep) {
      if (dash && !out.empty()) out += '-';
      out += lower;
      dash = false;
    } else {
      dash = true;
    }
  }
  return out.empty() ? std::string("page") : out;
}

bool hasScheme(std::string_view t) {
  if (t.empty() || !((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z'))) return false;
  for (size_t i = 1; i < t.size(); ++i) {
    char d = t[i];
    if (d == ':') return true;
    bool ok = (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || (d >= '0' && d <= '9') || d == '+' || d == '.' ||
              d == '-';
    if (!ok) return false;
  }
  return false;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' not followed by two hex digits is copied as it is: "a%20b" gives "a b", and "100%" stays
// "100%".
std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string outlineHrefOf(std::string_view docId) {
  // Document ids hold only characters a path segment keeps as they are.
  return "/api/doc-library/resources/" + std::string(docId) + "/outline";
}

void addOnce(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// The page or file a link target names, trying the forms documentation
// generators accept: the path itself, then without an extension ".md", a
// folder's index.md or README.md.
std::optional<LinkTarget> resolveLink(std::string_view pagePath, std::string_view target,
                                      const TreeResolver& resolve) {
  // Query and fragment are cut off before decoding, so a target that is only "?q" names nothing.
  std::string_view path = target.substr(0, std::min(target.find_first_of("#?"), target.size()));
  if (path.empty()) return std::nullopt;
  std::string decoded = percentDecode(path);
  size_t slash = pagePath.rfind('/');
  std::string base = slash == std::string_view::npos ? std::string() : std::string(pagePath.substr(0, slash));
  // A leading '/' resolves from the tree root, anything else from the page's folder. From
  // "guide/page.md", "../img/x.png" joins to "guide/../img/x.png", which normalises to
  // "img/x.png".
  std::string joined = decoded.front() == '/' || base.empty() ? decoded : base + "/" + decoded;
  auto normal = normalizeTreePath(joined);
  if (!normal) return std::nullopt;
  // The first candidate the resolver accepts wins, so an exact path beats "x.md", and both beat
  // the folder's index.md or README.md.
  for (const std::string& candidate : {*normal, *normal + ".md", *normal + "/index.md", *normal + "/README.md"}) {
    if (auto found = resolve(candidate)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::string treeDocId(std::string_view prefix, std::string_view relPath) {
  std::string_view stem = relPath;
  // Only a lower-case extension is stripped. Dots elsewhere stay in the slug, so "v1.24" becomes
  // "v1-24", and "README.MD" becomes "readme-md".
  if (stem.ends_with(".markdown")) stem.remove_suffix(9);
  else if (stem.ends_with(".md")) stem.remove_suffix(3);
  std::string id;
  // A slug is never longer than its part, but an empty one becomes "page".
  id.reserve(prefix.size() + stem.size() + 8);
  id += prefix;
  size_t start = 0;
  // The loop runs once per slash plus once more, so an empty part (from "a//b" or an empty path)
  // still yields a "page" segment.
  while (start <= stem.size()) {
    size_t slash = stem.find('/', start);
    if (slash == std::string_view::npos) slash = stem.size();
    id += '.';
    id += slugPart(stem.substr(start, slash - start));
    start = slash + 1;
  }
  return id;
}

std::optional<double> sidebarPosition(const json::Object& frontmatter) {
  const json::Value* v = frontmatter.find("sidebar_position");
  if (!v) return std::nullopt;
  if (v->isNumber() && std::isfinite(v->asNumber())) return v->asNumber();
  return std::nullopt;
}

std::string firstParagraphText(std::string_view body, size_t maxBytes) {
  std::string text;
  FenceTracker fences;
  bool inComment = false;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    start = end + 1;
    std::string_view t = utf8::trim(line);
    bool fence = fences.consume(line);
    if (inComment) {
      if (t.find("-->") != std::string_view::npos) inComment = false;
      continue;
    }
    if (t.starts_with("<!--")) {
      // A line opening "<!--" without "-->" starts a skipped region that ends at the first line
      // holding "-->". A one-line comment is skipped alone.
      inComment = t.find("-->") == std::string_view::npos;
      continue;
    }
    // These lines, like blank ones, end the paragraph once text was taken and are passed over
    // before that.
    bool skip = fence || fences.inFence || t.starts_with("#") || t.starts_with("<") || t.starts_with("|") ||
                t.starts_with("![") || t.starts_with("---") || t.starts_with("===") || t.starts_with("import ");
    if (t.empty() || skip) {
      if (!text.empty()) break;
      if (start > body.size()) break;
      continue;
    }
    while (t.starts_with(">") || t.starts_with("- ") || t.starts_with("* ") || t.starts_with("+ "))
      t = utf8::trim(t.substr(t.starts_with(">") ? 1 : 2));
    if (!text.empty()) text += ' ';
    text += t;
    // Collection stops past four times the budget, which leaves room for the markup removed below
    // while bounding the work on a long paragraph.
    if (text.size() > maxBytes * 4) break;
    if (start > body.size()) break;
  }
  // Plain text: link and image targets dropped, emphasis and code marks removed.
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // In "[guide](g.md)", the "](" jumps to the next ')', so only "guide" survives. Without a ')',
    // the target's characters stay in the text.
    if (c == ']' && i + 1 < text.size() && text[i + 1] == '(') {
      size_t close = text.find(')', i + 2);
      if (close != std::string::npos) {
        i = close;
        continue;
      }
    }
    if (c == '[' || c == ']' || c == '*' || c == '`' || (c == '!' && i + 1 < text.size() && text[i + 1] == '['))
      continue;
    if ((c == ' ' || c == '\t') && (plain.empty() || plain.back() == ' ')) continue;
    plain += c == '\t' ? ' ' : c;
  }
  while (!plain.empty() && plain.back() == ' ') plain.pop_back();
  if (plain.size() <= maxBytes) return plain;
  // For example, 60 copies of "word " with maxBytes 40 give 299 plain bytes. Cut 40 is a character
  // start, and the last space at or before it is 39, past 20. So 39 bytes of eight words remain,
  // and "…" (three UTF-8 bytes) makes 42.
  size_t cut = maxBytes;
  while (cut > 0 && !utf8::isCharStart(plain, cut)) --cut;
  size_t space = plain.rfind(' ', cut);
  // A space is used only in the second half of the budget, so one long word is cut mid-word rather
  // than leaving a short stump.
  if (space != std::string::npos && space > maxBytes / 2) cut = space;
  std::string out = plain.substr(0, cut);
  while (!out.empty() && (out.back() == ' ' || out.back() == ',' || out.back() == ';')) out.pop_back();
  return out + "…";
}

RewrittenBody rewriteTreeLinks(std::string_view body, std::string_view pageRel, const TreeResolver& resolve) {
  RewrittenBody out;
  out.body.reserve(body.size());
  FenceTracker fences;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    bool last = end == std::string_view::npos;
    if (last) end = body.size();
    std::string_view line = body.substr(start, end - start);
    start = end + 1;
    bool fence = fences.consume(line);
    if (fence || fences.inFence || line.find("](") == std::string_view::npos) {
      out.body += line;
    } else {
      // Targets inside inline code are no links: only those the line keeps
      // without its code spans are rewritten.
      std::vector<std::string_view> live;
      std::string stripped;
      bool hasCode = line.find('`') != std::string_view::npos;
      if (hasCode) {
        stripped = stripInlineCode(line);
        live = matchInlineLinkTargets(stripped);
      }
      size_t copied = 0;
      for (std::string_view raw : matchInlineLinkTargets(line)) {
        // Targets are compared by text with those found after stripping code spans. A target
        // inside a code span is skipped unless the same text is also a live link on the line.
        if (hasCode && std::find(live.begin(), live.end(), raw) == live.end()) continue;
        std::string_view t = raw;
        bool angled = t.starts_with("<");
        while (!t.empty() && (t.front() == '<' || t.front() == '>')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == '<' || t.back() == '>')) t.remove_suffix(1);
        // Angle brackets are removed for resolving but remembered. Scheme, fragment-only and "//"
        // targets, and targets the resolver does not place, stay as written.
        if (t.empty() || hasScheme(t) || t.starts_with("#") || t.starts_with("//")) continue;
        auto target = resolveLink(pageRel, t, resolve);
        if (!target) continue;
        std::string replacement;
        if (target->kind == LinkTarget::kPage) {
          replacement = outlineHrefOf(target->docId);
          // The fragment is kept but any query is dropped: "install.md#step-2" becomes the outline
          // href plus "#step-2".
          if (size_t hash = t.find('#'); hash != std::string_view::npos) replacement += t.substr(hash);
          addOnce(out.linkedDocIds, target->docId);
        } else {
          replacement = target->relPath;
          addOnce(out.files, target->relPath);
        }
        // Brackets return when the original had them or when decoding produced a space, as in
        // "<img/a b.png>".
        if (angled || replacement.find(' ') != std::string::npos) replacement = "<" + replacement + ">";
        // The offset needs raw to view into line itself, and the targets to come in increasing
        // order.
        size_t at = static_cast<size_t>(raw.data() - line.data());
        out.body += line.substr(copied, at - copied);
        out.body += replacement;
        copied = at + raw.size();
      }
      out.body += line.substr(copied);
    }
    // No newline follows the last segment, so a body with or without a final '\n' keeps its
    // ending.
    if (last) break;
    out.body += '\n';
  }
  return out;
}

}  // namespace doclib
