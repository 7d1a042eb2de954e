/*
 * Table-driven tests for the shared value rules: the SemVer pattern, safe install paths, and
 * document ids, the latter cross-checked against RE2 compiled from kDocIdPattern. The file also
 * checks set membership, the length limit, asString and formatShortDouble renderings, and
 * toStringArray. Each parameterized suite pairs an input text or value with its expected result
 * and prints the input on failure.
 */
#include "doclib/frontmatter/values.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cmath>
#include <limits>
#include <string>

#include "doclib/frontmatter/yaml.h"

namespace doclib {
namespace {

struct TextCase {
  std::string text;
  bool ok;
};

class SemverCases : public ::testing::TestWithParam<TextCase> {};
TEST_P(SemverCases, IsValidSemver) { EXPECT_EQ(IsValidSemver(GetParam().text), GetParam().ok) << GetParam().text; }
// Edge rows: padding with spaces or tabs is trimmed, but an inner newline fails. A numeric
// pre-release identifier may not have a leading zero ("01"), but an identifier containing a letter
// may ("0A"). An empty pre-release or build part after "-" or "+" fails.
INSTANTIATE_TEST_SUITE_P(Part25, SemverCases,
                         ::testing::Values(TextCase{"1.2.3", true}, TextCase{"1.0.0-rc.1", true},
                                           TextCase{"1.0.0-alpha+build.5", true}, TextCase{"0.0.0", true},
                                           TextCase{" 1.2.3\t", true}, TextCase{"10.20.30", true},
                                           TextCase{"1.0.0-0A.is.legal", true}, TextCase{"1.0", false},
                                           TextCase{"01.2.3", false}, TextCase{"1.02.3", false},
                                           TextCase{"v1.2.3", false}, TextCase{"1.2.3-", false},
                                           TextCase{"", false}, TextCase{"1.2.3-01", false},
                                           TextCase{"1.2.3+", false}, TextCase{"1.2.3\n4", false},
                                           TextCase{"\xEF\xBC\x91.2.3", false}));

class InstallPathCases : public ::testing::TestWithParam<TextCase> {};
TEST_P(InstallPathCases, IsSafe) {
  EXPECT_EQ(IsSafeLibraryInstallPath(GetParam().text), GetParam().ok) << GetParam().text;
}
// Each rejecting row trips a different rule: too few segments, wrong case of ".md", a wrong second
// segment, no ".agents" root, an absolute path, an empty segment, "." or "..", a colon,
// backslashes, an embedded NUL, or a trailing slash. The last row shows that a bare ".md" file
// name is accepted.
INSTANTIATE_TEST_SUITE_P(
    Part25, InstallPathCases,
    ::testing::Values(TextCase{".agents/docs/x.md", true}, TextCase{".agents/skills/tool/SKILL.md", true},
                      TextCase{" .agents/docs/a/b/c.md ", true}, TextCase{".agents/x.md", false},
                      TextCase{".agents/docs/x.MD", false}, TextCase{".agents/other/x.md", false},
                      TextCase{"docs/x.md", false}, TextCase{"/.agents/docs/x.md", false},
                      TextCase{".agents/docs//x.md", false}, TextCase{".agents/docs/../x.md", false},
                      TextCase{".agents/docs/./x.md", false}, TextCase{".agents/docs/a:b.md", false},
                      TextCase{".agents\\docs\\x.md", false}, TextCase{std::string(".agents/docs/x\0.md", 18), false},
                      TextCase{".agents/docs/", false}, TextCase{"", false}, TextCase{".agents/docs/.md", true}));

class DocIdCases : public ::testing::TestWithParam<TextCase> {};
// Both checks run on every row, so the hand-written matcher and the documented regex must agree.
// That includes NUL, a trailing newline and non-ASCII bytes.
TEST_P(DocIdCases, IsValidDocId) {
  const std::string& text = GetParam().text;
  EXPECT_EQ(IsValidDocId(text), GetParam().ok) << text;
  // The hand-written check and the documented pattern agree.
  RE2 pattern(re2::StringPiece(kDocIdPattern.data(), kDocIdPattern.size()));
  EXPECT_EQ(RE2::FullMatch(text, pattern), GetParam().ok) << text;
}
INSTANTIATE_TEST_SUITE_P(Part25, DocIdCases,
                         ::testing::Values(TextCase{"common.agent-workflow", true}, TextCase{"a", true},
                                           TextCase{"9_x", true}, TextCase{".hidden", false},
                                           TextCase{"-x", false}, TextCase{"a/b", false}, TextCase{"a b", false},
                                           TextCase{"", false}, TextCase{"a\n", false},
                                           TextCase{"\xC3\xA9", false}, TextCase{"Z.a_b-9", true},
                                           TextCase{"a:b", false}, TextCase{std::string("a\0b", 3), false}));

// The id names the manifest file; its temporary name adds ".json.tmp.",
// the process id and 8 digits, which must stay within 255 bytes.
TEST(Values, DocIdLengthFitsAFileName) {
  EXPECT_TRUE(IsValidDocId(std::string(kMaxDocIdLength, 'a')));
  EXPECT_FALSE(IsValidDocId(std::string(kMaxDocIdLength + 1, 'a')));
  EXPECT_TRUE(matchesDocIdPattern(std::string(kMaxDocIdLength + 1, 'a')));
  // The id limit is 200, and the longest temporary suffix is 29 bytes, using the widest 32-bit
  // process id, 4294967295. Together that is 229, under the 255-byte limit. Raising
  // kMaxDocIdLength past 226 would fail this test.
  EXPECT_LE(kMaxDocIdLength + std::string_view(".json.tmp.4294967295.12345678").size(), 255u);
}

// The size checks fix the number of kinds and personas, so adding a value to either set must
// update this test.
TEST(Values, Sets) {
  EXPECT_TRUE(isDocKind("doc"));
  EXPECT_TRUE(isDocKind(" skill "));
  EXPECT_FALSE(isDocKind("Doc"));
  EXPECT_FALSE(isDocKind(""));
  EXPECT_TRUE(isDocVisibility("unlisted"));
  EXPECT_TRUE(isDocAccessModel("org_entitled"));
  EXPECT_FALSE(isDocAccessModel("paid"));
  EXPECT_TRUE(isDocPersona("kelp-desktop"));
  EXPECT_FALSE(isDocPersona("kelp"));
  EXPECT_TRUE(isDocRiskClass("hardware_critical"));
  EXPECT_EQ(docKinds().size(), 3u);
  EXPECT_EQ(docPersonas().size(), 2u);
}

struct AsStringCase {
  json::Value value;
  std::string text;
};
class AsStringCases : public ::testing::TestWithParam<AsStringCase> {};
TEST_P(AsStringCases, Text) { EXPECT_EQ(asString(GetParam().value), GetParam().text); }
INSTANTIATE_TEST_SUITE_P(
    Part25, AsStringCases,
    ::testing::Values(
        AsStringCase{json::Value(), ""}, AsStringCase{json::Value(" a "), " a "}, AsStringCase{json::Value(7), "7"},
        AsStringCase{json::Value(-12), "-12"}, AsStringCase{json::Value(1.0), "1"},
        AsStringCase{json::Value(1.5), "1.5"}, AsStringCase{json::Value(-0.25), "-0.25"},
        AsStringCase{json::Value(1e6), "1e+06"}, AsStringCase{json::Value(123456.0), "123456"},
        AsStringCase{json::Value(1234567.0), "1.234567e+06"}, AsStringCase{json::Value(0.0001), "0.0001"},
        AsStringCase{json::Value(0.00001), "1e-05"}, AsStringCase{json::Value(1.5e-7), "1.5e-07"},
        AsStringCase{json::Value(1e100), "1e+100"}, AsStringCase{json::Value(0.1 + 0.2), "0.30000000000000004"},
        AsStringCase{json::Value(0.0), "0"}, AsStringCase{json::Value(true), "true"},
        AsStringCase{json::Value(false), "false"},
        AsStringCase{json::Value(json::Array{json::Value("a"), json::Value("b")}), "[a b]"},
        AsStringCase{json::Value(json::Array{json::Value(), json::Value(1)}), "[<nil> 1]"},
        AsStringCase{json::Value(json::Array{}), "[]"},
        AsStringCase{json::Value(json::makeRecord({{"b", json::Value(2)}, {"a", json::Value()}})), "map[a:<nil> b:2]"},
        AsStringCase{json::Value(json::Array{json::Value(json::makeMap({{"k", json::Value(json::Array{json::Value("x")})}}))}),
                     "[map[k:[x]]]"}));

TEST(Values, AsStringOfYamlValues) {
  // The values come from the YAML reader, so they show how its types turn into text: 1.0 reads as
  // a double and prints "1", 007 reads as the integer 7, and ~ is null and prints "".
  json::Object o = ParseYamlFrontmatter("---\nv: 1.0\nw: 007\nt: true\nl: [a, b]\nn: ~\n---\n").values;
  EXPECT_EQ(asString(o.find("v")), "1");
  EXPECT_EQ(asString(o.find("w")), "7");
  EXPECT_EQ(asString(o.find("t")), "true");
  EXPECT_EQ(asString(o.find("l")), "[a b]");
  EXPECT_EQ(asString(o.find("n")), "");
  EXPECT_EQ(asString(o.find("missing")), "");
  // The expected "x" shows that the trim covers more than ASCII spaces and tabs.
  EXPECT_EQ(trimmedString(json::makeMap({{"k", json::Value("  x \xC2\xA0")}}), "k"), "x");
}

// The specials take the early returns. -0.0 keeps its sign in fixed form. 999999 has exponent 5
// and stays fixed. The smallest subnormal has exponent -324 and uses exponent form with three
// digits.
TEST(Values, FormatShortDoubleSpecials) {
  EXPECT_EQ(formatShortDouble(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(formatShortDouble(-std::numeric_limits<double>::infinity()), "-Inf");
  EXPECT_EQ(formatShortDouble(std::nan("")), "NaN");
  EXPECT_EQ(formatShortDouble(-0.0), "-0");
  EXPECT_EQ(formatShortDouble(999999.0), "999999");
  EXPECT_EQ(formatShortDouble(5e-324), "5e-324");
}

TEST(Values, ToStringArray) {
  using V = std::vector<std::string>;
  // Order is kept and the first occurrence wins: " a " trims to "a", so the later "a" is dropped,
  // null and "" are skipped, and the integer 2 becomes "2". A lone text, a missing value and null
  // all give an empty list.
  json::Value list(json::Array{json::Value(" a "), json::Value(), json::Value(""), json::Value("a"), json::Value(2),
                               json::Value("kelp-arm")});
  EXPECT_EQ(toStringArray(list), (V{"a", "2", "kelp-arm"}));
  EXPECT_EQ(toStringArray(json::Value("kelp-arm")), V{});
  EXPECT_EQ(toStringArray(nullptr), V{});
  EXPECT_EQ(toStringArray(json::Value()), V{});
}

}  // namespace
}  // namespace doclib
