/*
 * Table-driven checks of matchesFilter: each case starts from one sample manifest, applies one
 * edit to the document and one to the filter, then compares the verdict with the expected one.
 * Whenever filterReadsStatusOnly calls the filter unconstrained, the same verdict must also come
 * from a manifest holding nothing but the lifecycle status, which ties the two functions together.
 * A second test uses pointers to members to show that any single non-blank text member makes the
 * filter read more than the status.
 */
#include "doclib/disclosure/filter.h"

#include <gtest/gtest.h>

#include <functional>

namespace doclib {
namespace {

// The baseline every case edits; it is published, so an untouched filter passes it.
LocalDocManifest sample() {
  LocalDocManifest m;
  m.doc_id = "type.arm-embedded-app";
  m.title = "The BAR of foobaz";
  m.summary = "Cross-build summary";
  m.kind = "doc";
  m.catalog = "arm-boards";
  m.groups = {"docs/types"};
  m.tags = {"arm", "deploy"};
  m.source = "bundled";
  m.lifecycle_status = "published";
  m.targeting.personas = {"kelp-arm"};
  m.targeting.project_types = {"arm-embedded-app"};
  m.targeting.boards = {"phyboard-am64x"};
  m.targeting.stacks = {"rust-embedded"};
  m.guide.when_to_use = "When porting to a board";
  m.guide.concepts = {"Cross-Compile"};
  return m;
}

// doc and filter mutate fresh copies for one case; want is the expected result of matchesFilter.
struct Case {
  const char* name;
  std::function<void(LocalDocManifest&)> doc;
  std::function<void(DocQueryFilter&)> filter;
  bool want;
};

// The cases show several rules. Persona and group fail when the document lists none, while project
// type, board and module pass. Texts are trimmed. Concepts match case-insensitively by substring,
// also against the title. Every Q token must appear, in any order, and split on Unicode blanks
// too. Intent searches only when Q is empty.
TEST(MatchesFilter, Steps) {
  auto none = [](auto&) {};
  const Case cases[] = {
      {"empty filter", none, none, true},
      {"yanked never", [](auto& m) { m.lifecycle_status = "yanked"; }, none, false},
      {"persona listed", none, [](auto& f) { f.Persona = " kelp-arm "; }, true},
      {"persona other", none, [](auto& f) { f.Persona = "kelp-desktop"; }, false},
      {"persona vs none listed", [](auto& m) { m.targeting.personas.clear(); },
       [](auto& f) { f.Persona = "kelp-arm"; }, false},
      {"project type vs none listed", [](auto& m) { m.targeting.project_types.clear(); },
       [](auto& f) { f.ProjectType = "desktop-app"; }, true},
      {"project type other", none, [](auto& f) { f.ProjectType = "desktop-app"; }, false},
      {"board other", none, [](auto& f) { f.Board = "other-board"; }, false},
      {"board vs none listed", [](auto& m) { m.targeting.boards.clear(); },
       [](auto& f) { f.Board = "other-board"; }, true},
      {"stack exact only", none, [](auto& f) { f.Stack = "rust"; }, false},
      {"module vs none listed", none, [](auto& f) { f.Module = "gpio"; }, true},
      {"kind", none, [](auto& f) { f.Kind = "skill"; }, false},
      {"catalog is case-sensitive", none, [](auto& f) { f.Catalog = "ARM-boards"; }, false},
      {"group vs none listed", [](auto& m) { m.groups.clear(); }, [](auto& f) { f.Group = "docs/types"; }, false},
      {"tag", none, [](auto& f) { f.Tag = "deploy"; }, true},
      {"source", none, [](auto& f) { f.Source = "imported"; }, false},
      {"concept in title, none listed", [](auto& m) { m.guide.concepts.clear(); m.title = "UART wiring"; },
       [](auto& f) { f.Concept = " uart "; }, true},
      {"concept in concepts ignoring case", none, [](auto& f) { f.Concept = "cross-comp"; }, true},
      {"concept nowhere", none, [](auto& f) { f.Concept = "uart"; }, false},
      {"search tokens in any order", none, [](auto& f) { f.Q = "Foo bar"; }, true},
      {"search token missing", none, [](auto& f) { f.Q = "foo qux"; }, false},
      {"search in targeting lists", none, [](auto& f) { f.Q = "am64x rust-emb"; }, true},
      {"intent is the fallback search", none, [](auto& f) { f.Intent = "porting qux"; }, false},
      {"q wins over intent", none, [](auto& f) { f.Q = "porting"; f.Intent = "qux"; }, true},
      {"unicode blanks split tokens", none, [](auto& f) { f.Q = "foo\xE3\x80\x80" "bar"; }, true},
  };
  // Each case builds its manifest and filter from scratch, so no edit leaks into the next case.
  for (const Case& c : cases) {
    LocalDocManifest m = sample();
    DocQueryFilter f;
    c.doc(m);
    c.filter(f);
    EXPECT_EQ(matchesFilter(m, f), c.want) << c.name;
    // A filter that reads the status alone decides as well from it alone.
    if (filterReadsStatusOnly(f)) {
      // This manifest has empty lists and texts, so a filter that read anything besides the status
      // would likely get a different verdict here.
      LocalDocManifest status;
      status.lifecycle_status = m.lifecycle_status;
      EXPECT_EQ(matchesFilter(status, f), c.want) << c.name;
    }
  }
}

TEST(FilterReadsStatusOnly, AnyConstraintReadsMore) {
  // Whitespace-only texts, a cursor, a limit and a byte budget still count as no constraint.
  EXPECT_TRUE(filterReadsStatusOnly({}));
  DocQueryFilter blank;
  blank.Persona = std::string(1, ' ');
  blank.Q = std::string(1, '\t');
  blank.Cursor = std::string("i_10");
  blank.Limit = 5;
  blank.MaxBytes = 256;
  EXPECT_TRUE(filterReadsStatusOnly(blank));
  // These are the 13 text members; setting any one of them to "x" must count as a constraint.
  std::string DocQueryFilter::*fields[] = {
      &DocQueryFilter::Persona, &DocQueryFilter::ProjectType, &DocQueryFilter::Board,   &DocQueryFilter::Stack,
      &DocQueryFilter::Module,  &DocQueryFilter::Kind,        &DocQueryFilter::Catalog, &DocQueryFilter::Group,
      &DocQueryFilter::Tag,     &DocQueryFilter::Source,      &DocQueryFilter::Intent,  &DocQueryFilter::Concept,
      &DocQueryFilter::Q};
  for (auto field : fields) {
    DocQueryFilter f;
    f.*field = std::string(1, 'x');
    EXPECT_FALSE(filterReadsStatusOnly(f));
  }
}

}  // namespace
}  // namespace doclib
