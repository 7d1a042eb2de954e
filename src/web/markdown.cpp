#include "web/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/utf8.h"
#include "web/html.h"

namespace web {

namespace {

// Tabs and line breaks anywhere, and controls and blanks at the start, are
// skipped by browsers when they read a URL; the checks see what they see.
std::string browserView(std::string_view url) {
  std::string out;
  for (char c : url) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (out.empty() && static_cast<unsigned char>(c) <= 0x20) continue;
    out += c;
  }
  return out;
}

struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};

void attachExtensions(cmark_parser* parser) {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser, ext);
}

// Moves the children of node in front of it and drops the node: a link
// that may not be followed keeps its words.
void unwrap(cmark_node* node) {
  while (cmark_node* child = cmark_node_first_child(node)) {
    cmark_node_unlink(child);
    cmark_node_insert_before(node, child);
  }
  cmark_node_free(node);
}

// Where a link of the document may go, or nothing.
std::optional<std::string> safeTarget(const char* raw, const LinkRewriter& rewrite) {
  std::string url = browserView(raw ? raw : "");
  if (url.empty()) return std::nullopt;
  if (url.front() == '#') return url;
  if (hasScheme(url)) return isSafeAbsoluteUrl(url) ? std::optional(url) : std::nullopt;
  // "//host" and "\\host" leave the origin without naming a scheme.
  if (url.size() >= 2 && (url[0] == '/' || url[0] == '\\') && (url[1] == '/' || url[1] == '\\')) return std::nullopt;
  return rewrite ? rewrite(url) : std::nullopt;
}

// Turns what could act in the page into text or plain links; changes are
// made after the walk, which must not see the tree change under it.
void neutralise(cmark_node* root, const LinkRewriter& rewrite) {
  std::vector<cmark_node*> html, links, images;
  cmark_iter* iter = cmark_iter_new(root);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(iter);
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_HTML_INLINE:
        html.push_back(node);
        break;
      case CMARK_NODE_LINK:
        links.push_back(node);
        break;
      case CMARK_NODE_IMAGE:
        images.push_back(node);
        break;
      default:
        break;
    }
  }
  cmark_iter_free(iter);

  for (cmark_node* node : html) {
    bool block = cmark_node_get_type(node) == CMARK_NODE_HTML_BLOCK;
    cmark_node* text = cmark_node_new(block ? CMARK_NODE_CODE_BLOCK : CMARK_NODE_TEXT);
    const char* literal = cmark_node_get_literal(node);
    cmark_node_set_literal(text, literal ? literal : "");
    // Where the tree would not take the text in its place, the markup goes.
    if (!cmark_node_replace(node, text)) cmark_node_free(text);
    cmark_node_free(node);
  }
  // Images become links to what they show: the page loads nothing itself.
  for (cmark_node* image : images) {
    cmark_node* link = cmark_node_new(CMARK_NODE_LINK);
    cmark_node_set_url(link, cmark_node_get_url(image));
    while (cmark_node* child = cmark_node_first_child(image)) {
      cmark_node_unlink(child);
      cmark_node_append_child(link, child);
    }
    if (!cmark_node_first_child(link)) {
      cmark_node* label = cmark_node_new(CMARK_NODE_TEXT);
      cmark_node_set_literal(label, "image");
      cmark_node_append_child(link, label);
    }
    if (!cmark_node_replace(image, link)) {  // the image goes rather than load
      cmark_node_free(link);
      cmark_node_free(image);
      continue;
    }
    cmark_node_free(image);
    links.push_back(link);
  }
  for (cmark_node* link : links) {
    std::optional<std::string> target = safeTarget(cmark_node_get_url(link), rewrite);
    if (target) {
      cmark_node_set_url(link, target->c_str());
    } else {
      unwrap(link);
    }
  }
}

// Gives the headings of the rendered HTML the ids of the outline, in order.
std::string anchorHeadings(const std::string& html, const std::vector<HeadingAnchor>& anchors) {
  std::string out;
  out.reserve(html.size() + anchors.size() * 24);
  size_t n = 0, pos = 0;
  while (true) {
    size_t at = html.find("<h", pos);
    if (at == std::string::npos || at + 3 >= html.size()) break;
    char digit = html[at + 2];
    if (digit < '1' || digit > '6' || html[at + 3] != '>') {
      out.append(html, pos, at + 2 - pos);
      pos = at + 2;
      continue;
    }
    out.append(html, pos, at + 3 - pos);
    int level = digit - '0';
    if (n < anchors.size() && anchors[n].level == level && !anchors[n].id.empty()) {
      out += " id=\"";
      appendEscaped(out, anchors[n].id);
      out += '"';
    }
    ++n;
    pos = at + 3;
  }
  out.append(html, pos, std::string::npos);
  return out;
}

// Code blocks and tables may be wider than the page: each scrolls on its
// own and can take the keyboard focus to be scrolled without a mouse. The
// tags are the renderer's own: the document's text arrives escaped.
std::string scrollable(const std::string& html) {
  std::string out;
  out.reserve(html.size() + 256);
  size_t pos = 0;
  while (true) {
    size_t at = html.find('<', pos);
    if (at == std::string::npos) break;
    out.append(html, pos, at - pos);
    std::string_view rest(html.data() + at, html.size() - at);
    if (rest.starts_with("<pre>")) {
      out += "<pre tabindex=\"0\">";
      pos = at + 5;
    } else if (rest.starts_with("<table>")) {
      out += "<div class=\"scroll\" tabindex=\"0\" role=\"region\" aria-label=\"Table\"><table>";
      pos = at + 7;
    } else if (rest.starts_with("</table>")) {
      out += "</table></div>";
      pos = at + 8;
    } else {
      out += '<';
      pos = at + 1;
    }
  }
  out.append(html, pos, std::string::npos);
  return out;
}

}  // namespace

bool hasScheme(std::string_view url) {
  for (size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    if (c == ':') return i > 0;
    if (c == '/' || c == '?' || c == '#' || c == '\\') return false;
  }
  return false;
}

bool isSafeAbsoluteUrl(std::string_view url) {
  std::string lower = utf8::asciiLower(browserView(url));
  return lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:");
}

std::string renderMarkdown(std::string_view body, const LinkRewriter& rewrite,
                           const std::vector<HeadingAnchor>& anchors) {
  // Without CMARK_OPT_UNSAFE the renderer also drops raw HTML and dangerous
  // URLs itself: a second guard behind neutralise().
  const int options = CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8;
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(options));
  attachExtensions(parser.get());
  cmark_parser_feed(parser.get(), body.data(), body.size());
  std::unique_ptr<cmark_node, NodeFree> root(cmark_parser_finish(parser.get()));
  neutralise(root.get(), rewrite);
  char* raw = cmark_render_html(root.get(), options, cmark_parser_get_syntax_extensions(parser.get()));
  std::string html(raw ? raw : "");
  std::free(raw);
  return scrollable(anchorHeadings(html, anchors));
}

}  // namespace web
