/*
 * Checks tree page ids, path normalisation, summaries, link rewriting and MkDocs nav paths against
 * fixed inputs and expected strings.
 */
#include "doclib/intake/tree_page.h"

#include <gtest/gtest.h>

#include "doclib/intake/tree_walk.h"

namespace doclib {
namespace {

// "Über" loses the non-ASCII bytes at its start, while the ß inside "straße" becomes a dash. A
// part with nothing kept becomes "page", and '_' survives.
TEST(TreePage, IdsAreStableSlugsOfThePath) {
  struct Case {
    std::string path, id;
  } cases[] = {
      {"README.md", "p.readme"},
      {"guide/Getting Started.md", "p.guide.getting-started"},
      {"api/v1.24.markdown", "p.api.v1-24"},
      {"Über/straße.md", "p.ber.stra-e"},
      {"docs/__init__.md", "p.docs.__init__"},
      {"a/---.md", "p.a.page"},
  };
  for (const Case& c : cases) EXPECT_EQ(treeDocId("p", c.path), c.id) << c.path;
}

TEST(TreePage, TreePathsAreNormalisedInsideTheRoot) {
  EXPECT_EQ(normalizeTreePath("a/./b/../c.md"), "a/c.md");
  EXPECT_EQ(normalizeTreePath("/a//b.md"), "a/b.md");
  // A path climbing above the root, or naming the root itself, gives no path.
  EXPECT_EQ(normalizeTreePath("a/../../b.md"), std::nullopt);
  EXPECT_EQ(normalizeTreePath("."), std::nullopt);
}

TEST(TreePage, SummaryIsTheFirstParagraphAsPlainText) {
  // The heading, the HTML comment and the fenced block are passed over. The two paragraph lines
  // join with a space, and "Later." lies past the blank line that ends the paragraph.
  EXPECT_EQ(firstParagraphText("# Title\n\n<!-- note\nmore -->\n```\ncode\n```\n\nSee **the** [guide](g.md) and\n`run` it.\n\nLater."),
            "See the guide and run it.");
  std::string words;
  for (int i = 0; i < 60; ++i) words += "word ";
  std::string cut = firstParagraphText(words, 40);
  // The extra three bytes allow for the "…" appended after the cut.
  EXPECT_LE(cut.size(), 40u + 3);
  EXPECT_TRUE(cut.ends_with("word…")) << cut;
  EXPECT_EQ(firstParagraphText("# Only a heading\n"), "");
}

TEST(TreePage, LinksToPagesAndFilesAreRewrittenOutsideCode) {
  TreeResolver resolve = [](const std::string& rel) -> std::optional<LinkTarget> {
    if (rel == "guide/install.md") return LinkTarget{LinkTarget::kPage, rel, "p.guide.install"};
    if (rel == "guide/index.md") return LinkTarget{LinkTarget::kPage, rel, "p.guide.index"};
    if (rel == "img/a b.png") return LinkTarget{LinkTarget::kFile, rel, ""};
    return std::nullopt;
  };
  // "./" resolves through the folder's index.md. "../img/a%20b.png" decodes and climbs to "img/a
  // b.png", which is re-bracketed for its space. The code span, the https link and the unresolved
  // "missing.md" stay as written.
  std::string body =
      "See [install](install.md#step-2) and [the folder](./) and ![pic](../img/a%20b.png).\n"
      "Keep `[code](install.md)`, [web](https://x.org/install.md), [gone](missing.md).\n"
      "```\n[fenced](install.md)\n```\n"
      "Again [install](<install.md>).";
  RewrittenBody out = rewriteTreeLinks(body, "guide/page.md", resolve);
  EXPECT_EQ(out.body,
            "See [install](/api/doc-library/resources/p.guide.install/outline#step-2) and "
            "[the folder](/api/doc-library/resources/p.guide.index/outline) and ![pic](<img/a b.png>).\n"
            "Keep `[code](install.md)`, [web](https://x.org/install.md), [gone](missing.md).\n"
            "```\n[fenced](install.md)\n```\n"
            "Again [install](</api/doc-library/resources/p.guide.install/outline>).");
  // install is linked twice but listed once, in first-seen order.
  EXPECT_EQ(out.linkedDocIds, (std::vector<std::string>{"p.guide.install", "p.guide.index"}));
  EXPECT_EQ(out.files, (std::vector<std::string>{"img/a b.png"}));
}

TEST(TreeWalk, MkDocsNavPathsInOrder) {
  std::string yaml =
      "site_name: X\n"
      "nav:\n"
      "  - Home: index.md\n"
      "  - 'User Guide':\n"
      "      - 'Writing': 'user/writing.md'\n"
      "      - user/styling.md\n"
      "  - External: https://example.com/page.md\n"
      "theme: material\n"
      "  - ignored.md\n";
  // The test expects only local nav paths in order: the URL entry is left out, as is the item
  // after the top-level "theme" key.
  EXPECT_EQ(mkdocsNavPaths(yaml), (std::vector<std::string>{"index.md", "user/writing.md", "user/styling.md"}));
}

}  // namespace
}  // namespace doclib
