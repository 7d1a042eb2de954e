// Markdown to HTML for the document pages, through cmark-gfm. What a
// document holds can never run in the page: raw HTML comes out as text,
// links with schemes other than http, https and mailto lose their link, and
// images become links (the page loads nothing from outside its origin).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// Decides where a relative link of the document goes: the href to use, or
// nothing to show the link's text alone.
using LinkRewriter = std::function<std::optional<std::string>(std::string_view url)>;

struct HeadingAnchor {
  int level = 0;
  std::string id;
};

// Renders body (Markdown without front matter). The n-th heading gets the
// id of anchors[n] when the levels agree, so that the outline links to it.
std::string renderMarkdown(std::string_view body, const LinkRewriter& rewrite,
                           const std::vector<HeadingAnchor>& anchors);

// True when url names a scheme (text before the first ':' that comes
// before any '/', '?' or '#').
bool hasScheme(std::string_view url);

// True for http, https and mailto URLs, ignoring case and the blanks and
// control characters a browser would skip.
bool isSafeAbsoluteUrl(std::string_view url);

}  // namespace web
