/*
 * Checks the Markdown renderer from the outside. A table of inputs gives, for each output, a
 * fragment it must hold and one it must not. Further tests cover a rewriter that decides where
 * relative links go, heading ids taken from the outline in order, and the two URL predicates on
 * their edge cases.
 */
#include "web/markdown.h"

#include <gtest/gtest.h>

namespace web {
namespace {

// Renders with an empty anchor list, so no heading is given an id.
std::string render(std::string_view md, const LinkRewriter& rewrite = nullptr) {
  return renderMarkdown(md, rewrite, {});
}

TEST(Markdown, WhatCouldActInThePageComesOutInert) {
  struct Case {
    const char* markdown;
    const char* mustHave;
    const char* mustNotHave;
  };
  // Where a link is refused, the case asks for the bare text and no href anywhere. For raw HTML,
  // the escaped tag must appear and the live tag must not. The last two cases check the focusable
  // wrappers around tables and code blocks.
  const Case cases[] = {
      {"<script>alert(1)</script>\n", "&lt;script&gt;alert(1)&lt;/script&gt;", "<script"},
      {"a <img src=x onerror=alert(1)> b\n", "&lt;img src=x onerror=alert(1)&gt;", "<img"},
      {"<iframe src=\"https://e.example/\"></iframe>\n", "&lt;iframe", "<iframe"},
      {"<div onclick=\"go()\">\n\ntext\n\n</div>\n", "&lt;div onclick=", "<div"},
      {"[x](javascript:alert(1))\n", "<p>x</p>", "href"},
      {"[x](JaVaScRiPt:alert(1))\n", "<p>x</p>", "href"},
      {"[x](<java\tscript:alert(1)>)\n", "x", "href"},
      {"[x](vbscript:msgbox)\n", "<p>x</p>", "href"},
      {"[x](data:text/html;base64,PHNjcmlwdD4=)\n", "<p>x</p>", "href"},
      {"[x](file:///etc/passwd)\n", "<p>x</p>", "href"},
      {"[x](//elsewhere.example/)\n", "<p>x</p>", "href"},
      {"[x](\\\\elsewhere.example/)\n", "x", "href"},
      {"<javascript:alert(1)>\n", "javascript:alert(1)", "href"},
      {"![pic](https://e.example/p.png)\n", "<a href=\"https://e.example/p.png\">pic</a>", "<img"},
      {"[web](https://e.example/a?b=1)\n", "<a href=\"https://e.example/a?b=1\">web</a>", "<script"},
      {"[mail](mailto:a@e.example)\n", "href=\"mailto:a@e.example\"", "<script"},
      {"[here](#part-two)\n", "href=\"#part-two\"", "<script"},
      {"| a | b |\n|---|---|\n| 1 | 2 |\n", "<div class=\"scroll\" tabindex=\"0\" role=\"region\" aria-label=\"Table\"><table>",
       "<script"},
      {"    code\n", "<pre tabindex=\"0\"><code>code", "<script"},
  };
  for (const Case& c : cases) {
    std::string html = render(c.markdown);
    EXPECT_NE(html.find(c.mustHave), std::string::npos) << c.markdown << " gave " << html;
    EXPECT_EQ(html.find(c.mustNotHave), std::string::npos) << c.markdown << " gave " << html;
  }
}

TEST(Markdown, RelativeLinksGoWhereTheRewriterSays) {
  LinkRewriter rewrite = [](std::string_view url) -> std::optional<std::string> {
    if (url == "files/a.txt") return std::string("/doc/d/files/files/a.txt");
    return std::nullopt;
  };
  // Only the first link is known to the rewriter. The second gets nullopt and must come out as
  // plain text.
  std::string html = render("[a](files/a.txt) and [b](../elsewhere.md)\n", rewrite);
  EXPECT_NE(html.find("<a href=\"/doc/d/files/files/a.txt\">a</a>"), std::string::npos) << html;
  EXPECT_NE(html.find(" and b</p>"), std::string::npos) << html;
}

TEST(Markdown, HeadingsTakeTheOutlineIdsInOrder) {
  // The fenced line starting with '#' is code, not a heading, so it must not take an anchor. The
  // third heading is level 3 while the third anchor says 2.
  std::string html = renderMarkdown("# One\n\n## Two\n\n```\n# not a heading\n```\n\n### Three\n", nullptr,
                                    {{1, "one"}, {2, "two"}, {2, "three"}});
  EXPECT_NE(html.find("<h1 id=\"one\">One</h1>"), std::string::npos) << html;
  EXPECT_NE(html.find("<h2 id=\"two\">Two</h2>"), std::string::npos) << html;
  // A level that does not agree gets no id rather than a wrong one.
  EXPECT_NE(html.find("<h3>Three</h3>"), std::string::npos) << html;
}

TEST(Markdown, Schemes) {
  EXPECT_TRUE(hasScheme("javascript:x"));
  EXPECT_TRUE(hasScheme("mailto:a@b"));
  // The '/' comes before the ':', so there is no scheme. The same goes for the '#' in the next
  // case, and an empty name before ':' counts as none.
  EXPECT_FALSE(hasScheme("a/b:c"));
  EXPECT_FALSE(hasScheme("#x:y"));
  EXPECT_FALSE(hasScheme(":x"));
  EXPECT_TRUE(isSafeAbsoluteUrl("HTTPS://e.example"));
  // A leading control character and space are skipped before the scheme is read.
  EXPECT_TRUE(isSafeAbsoluteUrl("\x01 http://e.example"));
  EXPECT_FALSE(isSafeAbsoluteUrl("javascript:alert(1)"));
  EXPECT_FALSE(isSafeAbsoluteUrl("ht\ttp:x"));
}

}  // namespace
}  // namespace web
