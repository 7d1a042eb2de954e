/*
 * Checks the front-matter reader case by case. FrontmatterCases runs whole documents through
 * ParseYamlFrontmatter, compares the compact JSON of the values and the body, and requires
 * frontmatterBody to return the same body. ScalarCases checks the printed value and the type that
 * unquoteScalar gives each token. YamlHelpers calls the separator, comment, comma-splitting and
 * block helpers directly, and YamlTypes covers number kinds and CRLF input. YamlHostile checks
 * both kMaxYamlDepth bounds and a large number of keys.
 */
#include "doclib/frontmatter/yaml.h"

#include <gtest/gtest.h>

#include <string>

namespace doclib {
namespace {

// Renders only the values as compact JSON, so two inputs can be compared as strings.
std::string fm(std::string_view text) { return json::writeCompact(json::Value(ParseYamlFrontmatter(text).values)); }
std::string body(std::string_view text) { return ParseYamlFrontmatter(text).body; }

struct FmCase {
  const char* name;
  std::string text;
  std::string values;  // compact JSON, keys sorted
  std::string body;
};

class FrontmatterCases : public ::testing::TestWithParam<FmCase> {};

// Each case goes through both the full parse and the body-only helper, so the two paths cannot
// disagree about the BOM, CRLF or where the block is.
TEST_P(FrontmatterCases, ParsesAsSpecified) {
  const FmCase& c = GetParam();
  ParsedFrontmatter p = ParseYamlFrontmatter(c.text);
  EXPECT_EQ(json::writeCompact(json::Value(p.values)), c.values) << c.name;
  EXPECT_EQ(p.body, c.body) << c.name;
  // The body helper agrees with the full parse.
  EXPECT_EQ(frontmatterBody(c.text), c.body) << c.name;
}

// A few cases are worth tracing. With two BOMs only one is dropped, so "---" no longer opens the
// text and everything after the first BOM is body. In "list at key indent is null" the items sit
// at the key's own indent, so "tags" is null and the "- a" lines are ignored for lacking a
// separator. In "compact mapping first key needs indent > base+2", "x: 1" at the key column
// becomes a sibling of "a".
INSTANTIATE_TEST_SUITE_P(
    Part21, FrontmatterCases,
    ::testing::Values(
        FmCase{"no front matter", "# Title\nText\n", "{}", "# Title\nText\n"},
        FmCase{"simple", "---\nid: a\ntitle: Hello\n---\n# H\n", R"({"id":"a","title":"Hello"})", "# H\n"},
        FmCase{"crlf", "---\r\nid: a\r\n---\r\n\r\n# H\r\nx\r\n", R"({"id":"a"})", "# H\nx\n"},
        FmCase{"lone cr stays", "---\nid: a\n---\nx\ry\n", R"({"id":"a"})", "x\ry\n"},
        FmCase{"bom", "\xEF\xBB\xBF---\nid: a\n---\nbody", R"({"id":"a"})", "body"},
        // Regression (fuzz_frontmatter): the body-only path dropped a second
        // BOM when the text also held a carriage return.
        FmCase{"double bom with crlf", "\xEF\xBB\xBF\xEF\xBB\xBF---\r\nid: a\r\n---\r\nx", "{}",
               "\xEF\xBB\xBF---\nid: a\n---\nx"},
        FmCase{"double bom", "\xEF\xBB\xBF\xEF\xBB\xBF---\nid: a\n---\nx", "{}", "\xEF\xBB\xBF---\nid: a\n---\nx"},
        FmCase{"opening with trailing space", "--- \nid: a\n---\nbody", "{}", "--- \nid: a\n---\nbody"},
        FmCase{"opening with leading space", " ---\nid: a\n---\nbody", "{}", " ---\nid: a\n---\nbody"},
        FmCase{"only dashes", "---", "{}", "---"},
        FmCase{"dashes and newline", "---\n", "{}", "---\n"},
        FmCase{"no closing", "---\nid: a\nbody\n", "{}", "---\nid: a\nbody\n"},
        FmCase{"empty block", "---\n---\nafter", "{}", "after"},
        FmCase{"closing with spaces", "---\nid: a\n  ---  \nafter", R"({"id":"a"})", "after"},
        FmCase{"closing last line", "---\nid: a\n---", R"({"id":"a"})", ""},
        FmCase{"body keeps leading spaces", "---\nid: a\n---\n\n\n  x\n\n", R"({"id":"a"})", "  x\n\n"},
        FmCase{"comments and blanks skipped", "---\n# c\n\nid: a\n  # deeper comment\nk: v\n---\n",
               R"({"id":"a","k":"v"})", ""},
        FmCase{"list under key", "---\ntags:\n  - a\n  - b\n---\n", R"({"tags":["a","b"]})", ""},
        FmCase{"list at key indent is null", "---\ntags:\n- a\n- b\nx: 1\n---\n", R"({"tags":null,"x":1})", ""},
        FmCase{"compact mapping", "---\nitems:\n  - name: a\n    kind: b\n  - name: c\n---\n",
               R"({"items":[{"kind":"b","name":"a"},{"name":"c"}]})", ""},
        FmCase{"top-level list", "---\n- a\n- b\n---\nx", "{}", "x"},
        FmCase{"nested object", "---\nguide:\n  when_to_use: now\n  deeper:\n    x: 1\ny: 2\n---\n",
               R"({"guide":{"deeper":{"x":1},"when_to_use":"now"},"y":2})", ""},
        FmCase{"key quotes stripped", "---\n\"a\": 1\n'b': 2\n\"'c'\": 3\n---\n", R"({"a":1,"b":2,"c":3})", ""},
        FmCase{"line without separator ignored", "---\njunk\nurl: http://x\na:b\n---\n",
               R"({"url":"http://x"})", ""},
        FmCase{"separator at index 0 ignored", "---\n: v\nk: v\n---\n", R"({"k":"v"})", ""},
        FmCase{"deeper line ignored", "---\na: 1\n  b: 2\nc: 3\n---\n", R"({"a":1,"c":3})", ""},
        FmCase{"plain scalar continuation dropped", "---\na: first\n  second line\n---\n", R"({"a":"first"})", ""},
        FmCase{"key twice later wins", "---\na: 1\na: 2\n---\n", R"({"a":2})", ""},
        FmCase{"indented first line stops at shallower", "---\n  a: 1\n  b: 2\nc: 3\n---\n", R"({"a":1,"b":2})", ""},
        FmCase{"literal block", "---\nd: |\n  one\n\n  two\ne: x\n---\n", R"({"d":"one\ntwo","e":"x"})", ""},
        FmCase{"folded block", "---\nd: >\n  one\n    two\ne: x\n---\n", R"({"d":"one two","e":"x"})", ""},
        FmCase{"block then sibling", "---\nd: |\ne: x\n---\n", R"({"d":"","e":"x"})", ""},
        FmCase{"block at end", "---\nd: >\n---\n", R"({"d":""})", ""},
        FmCase{"chomping indicator is text", "---\nd: |-\n  one\ne: x\n---\n", R"({"d":"|-","e":"x"})", ""},
        FmCase{"comment stripped", "---\na: value # note\nb: x#y\n---\n", R"({"a":"value","b":"x#y"})", ""},
        FmCase{"apostrophe keeps comment", "---\na: it's # note\n---\n", R"({"a":"it's # note"})", ""},
        FmCase{"apostrophe in key", "---\nit's: x\nk: v\n---\n", R"({"k":"v"})", ""},
        FmCase{"empty value null", "---\na:\nb: 1\n---\n", R"({"a":null,"b":1})", ""},
        FmCase{"dash item empty then nested", "---\nl:\n  -\n    a: 1\n  - x\n---\n", R"({"l":[{"a":1},"x"]})", ""},
        FmCase{"dash item empty null", "---\nl:\n  -\n  - x\n---\n", R"({"l":[null,"x"]})", ""},
        FmCase{"list item quoted with colon is scalar", "---\nl:\n  - \"a: b\"\n  - [x: y]\n---\n",
               R"({"l":["a: b",["x: y"]]})", ""},
        FmCase{"list item keys keep quotes", "---\nl:\n  - 'k': v\n---\n", R"({"l":["'k': v"]})", ""},
        FmCase{"compact mapping quoted key later", "---\nl:\n  - a: 1\n    \"b\": 2\n---\n",
               R"({"l":[{"\"b\"":2,"a":1}]})", ""},
        FmCase{"compact mapping nested first key", "---\nl:\n  - a:\n      x: 1\n    b: 2\n---\n",
               R"({"l":[{"a":{"x":1},"b":2}]})", ""},
        FmCase{"compact mapping first key needs indent > base+2", "---\nl:\n  - a:\n    x: 1\n---\n",
               R"({"l":[{"a":null,"x":1}]})", ""},
        FmCase{"compact mapping later key nested", "---\nl:\n  - a: 1\n    b:\n      - p\n      - q\n---\n",
               R"({"l":[{"a":1,"b":["p","q"]}]})", ""},
        FmCase{"compact mapping pipe is text", "---\nl:\n  - a: |\n    b: x\n---\n", R"({"l":[{"a":"|","b":"x"}]})", ""},
        FmCase{"list item comment", "---\nl:\n  - a # c\n---\n", R"({"l":["a"]})", ""},
        FmCase{"list stops at non-item", "---\nl:\n  - a\n  b: 1\nc: 2\n---\n", R"({"c":2,"l":["a"]})", ""},
        FmCase{"tab indent counts one", "---\na:\n\tb: 1\n---\n", R"({"a":{"b":1}})", ""}));

struct ScalarCase {
  std::string token;
  std::string json;  // compact JSON of the value
  // The type is checked as well, because "1.0" prints as "1" but must be a double, and "007"
  // prints as "7" but must be an int.
  json::Value::Type type;
};

class ScalarCases : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(ScalarCases, Unquote) {
  const ScalarCase& c = GetParam();
  // depth defaults to 0, the same as for a value written in a block.
  json::Value v = unquoteScalar(c.token);
  EXPECT_EQ(json::writeCompact(v), c.json) << c.token;
  EXPECT_EQ(v.type(), c.type) << c.token;
}

using T = json::Value::Type;
// Some tokens are worth noting. "12345678901234567890" overflows int64 and stays text, and ".5",
// "1.", "1e5" and "+1" miss both number patterns. "\"a\\qb\"" has an unknown escape, so the raw
// inside keeps its backslash. "{a:1,b:2}" has no ": " separators and gives an empty object, while
// "{a: 1, 'b': [x, y], c}" drops the bare "c" and strips the quotes from 'b'.
INSTANTIATE_TEST_SUITE_P(
    Part21, ScalarCases,
    ::testing::Values(
        ScalarCase{"", "null", T::kNull}, ScalarCase{"null", "null", T::kNull}, ScalarCase{"~", "null", T::kNull},
        ScalarCase{"Null", "\"Null\"", T::kString}, ScalarCase{"true", "true", T::kBool},
        ScalarCase{"false", "false", T::kBool}, ScalarCase{"True", "\"True\"", T::kString},
        ScalarCase{"yes", "\"yes\"", T::kString}, ScalarCase{"off", "\"off\"", T::kString},
        ScalarCase{"007", "7", T::kInt}, ScalarCase{"-12", "-12", T::kInt}, ScalarCase{"-0", "0", T::kInt},
        ScalarCase{"9223372036854775807", "9223372036854775807", T::kInt},
        ScalarCase{"-9223372036854775808", "-9223372036854775808", T::kInt},
        ScalarCase{"12345678901234567890", "\"12345678901234567890\"", T::kString},
        ScalarCase{"1.0", "1", T::kDouble}, ScalarCase{"-2.50", "-2.5", T::kDouble},
        ScalarCase{"1.2.3", "\"1.2.3\"", T::kString}, ScalarCase{".5", "\".5\"", T::kString},
        ScalarCase{"1e5", "\"1e5\"", T::kString}, ScalarCase{"+1", "\"+1\"", T::kString},
        ScalarCase{"1.", "\"1.\"", T::kString}, ScalarCase{"  42  ", "42", T::kInt},
        ScalarCase{"\"a\\nb\"", "\"a\\nb\"", T::kString},
        ScalarCase{"\"\\u00e9\\ud83d\\ude00\"", "\"\xC3\xA9\xF0\x9F\x98\x80\"", T::kString},
        ScalarCase{"\"\\ud800x\"", "\"\xEF\xBF\xBDx\"", T::kString},
        ScalarCase{"\"a\\qb\"", "\"a\\\\qb\"", T::kString},  // unknown escape: raw inside
        ScalarCase{"\"a\"b\"", "\"a\\\"b\"", T::kString},     // inner quote: raw inside
        ScalarCase{"\"\"", "\"\"", T::kString}, ScalarCase{"\"", "\"\\\"\"", T::kString},
        ScalarCase{"'it''s'", "\"it's\"", T::kString}, ScalarCase{"''", "\"\"", T::kString},
        ScalarCase{"'a\"b'", "\"a\\\"b\"", T::kString},
        ScalarCase{"[a, 'b, c', [1, 2], {k: v}]", R"(["a","b, c",[1,2],{"k":"v"}])", T::kArray},
        ScalarCase{"[]", "[]", T::kArray}, ScalarCase{"[ , ,]", "[]", T::kArray},
        ScalarCase{"[a,,b,]", R"(["a","b"])", T::kArray},
        ScalarCase{"{a: 1, 'b': [x, y], c}", R"({"a":1,"b":["x","y"]})", T::kObject},
        ScalarCase{"{a:1,b:2}", "{}", T::kObject}, ScalarCase{"{}", "{}", T::kObject},
        ScalarCase{"{a: 1, a: 2}", R"({"a":2})", T::kObject},
        ScalarCase{"[unclosed", "\"[unclosed\"", T::kString},
        ScalarCase{"http://x", "\"http://x\"", T::kString}));

TEST(YamlHelpers, FindKeyValueSeparator) {
  EXPECT_EQ(findKeyValueSeparator("a: b"), 1);
  EXPECT_EQ(findKeyValueSeparator("a:"), 1);
  EXPECT_EQ(findKeyValueSeparator("a:\tb"), 1);
  // The colon in "http:" is followed by '/', so the first colon that qualifies is the one at index
  // 8.
  EXPECT_EQ(findKeyValueSeparator("http://x: y"), 8);
  EXPECT_EQ(findKeyValueSeparator("a:b"), -1);
  // The whole text is inside single quotes, so its colon is never outside them.
  EXPECT_EQ(findKeyValueSeparator("'a: b'"), -1);
  EXPECT_EQ(findKeyValueSeparator("\"a: b\": c"), 6);
  EXPECT_EQ(findKeyValueSeparator("\"a\\\": b\": c"), 8);  // escaped quote does not toggle
  // The apostrophe opens a single-quoted run that never closes, which hides the colon.
  EXPECT_EQ(findKeyValueSeparator("it's: x"), -1);
  EXPECT_EQ(findKeyValueSeparator(""), -1);
}

TEST(YamlHelpers, StripTrailingComment) {
  EXPECT_EQ(stripTrailingComment("a # b"), "a");
  EXPECT_EQ(stripTrailingComment("a\t\t# b"), "a");
  EXPECT_EQ(stripTrailingComment("# b"), "");
  // A "#" with no space or tab before it is plain text.
  EXPECT_EQ(stripTrailingComment("a#b"), "a#b");
  EXPECT_EQ(stripTrailingComment("'a # b'"), "'a # b'");
  EXPECT_EQ(stripTrailingComment("\"a # b\" # c"), "\"a # b\"");
  // The same apostrophe effect applies as with separators: the "#" counts as quoted.
  EXPECT_EQ(stripTrailingComment("it's # c"), "it's # c");
}

TEST(YamlHelpers, SplitTopLevelCommas) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitTopLevelCommas("a, b ,c"), (V{"a", "b", "c"}));
  // Commas inside brackets and braces stay in their part.
  EXPECT_EQ(splitTopLevelCommas("[1, 2], {a: 1, b: 2}"), (V{"[1, 2]", "{a: 1, b: 2}"}));
  // Commas inside either kind of quote stay in their part too.
  EXPECT_EQ(splitTopLevelCommas("'x, y', \"p, q\""), (V{"'x, y'", "\"p, q\""}));
  EXPECT_EQ(splitTopLevelCommas("a,,b,"), (V{"a", "b"}));
  EXPECT_EQ(splitTopLevelCommas("]], a, b"), (V{"]]", "a", "b"}));  // depth never below 0
  EXPECT_EQ(splitTopLevelCommas(""), V{});
}

TEST(YamlHelpers, ParseYamlBlockReturnsNextIndex) {
  std::vector<rawYamlLine> lines{{2, "a: 1"}, {2, "b: 2"}, {0, "c: 3"}};
  // The block at base 2 stops at "c: 3" because its indent 0 is shallower. next is therefore 2,
  // and that line is left for a caller.
  YamlBlockResult r = parseYamlBlock(lines, 0, 2);
  EXPECT_EQ(json::writeCompact(r.value), R"({"a":1,"b":2})");
  EXPECT_EQ(r.next, 2u);
  // A start past the end gives an empty map and returns the start unchanged.
  YamlBlockResult e = parseYamlBlock(lines, 3, 0);
  EXPECT_EQ(json::writeCompact(e.value), "{}");
  EXPECT_EQ(e.next, 3u);
  std::vector<rawYamlLine> list{{0, "- a"}, {0, "-"}, {0, "x: 1"}};
  // The first line selects the list parser. The bare "-" has no deeper line and reads as null, and
  // "x: 1" at base is not an item, so the list stops there with next equal to 2.
  YamlBlockResult l = parseYamlBlock(list, 0, 0);
  EXPECT_EQ(json::writeCompact(l.value), R"(["a",null])");
  EXPECT_EQ(l.next, 2u);
}

TEST(YamlTypes, NumbersKeepTheirKinds) {
  // "1.0" must stay a double and "007" an int. "1.2.3" matches neither number pattern and
  // 123456789012345678901 overflows int64, so both stay strings.
  json::Object o = ParseYamlFrontmatter("---\nv: 1.0\nw: 007\nx: 1.2.3\ny: 123456789012345678901\n---\n").values;
  ASSERT_TRUE(o.find("v")->isDouble());
  EXPECT_EQ(o.find("v")->asDouble(), 1.0);
  ASSERT_TRUE(o.find("w")->isInt());
  EXPECT_EQ(o.find("w")->asInt(), 7);
  EXPECT_EQ(o.find("x")->asString(), "1.2.3");
  EXPECT_EQ(o.find("y")->asString(), "123456789012345678901");
  // values is built from json::Object::Map, so it must not report itself as a record.
  EXPECT_FALSE(o.isRecord());
}

TEST(YamlTypes, HugeDecimalIsText) {
  // 400 nines before ".5" pass the decimal pattern but overflow a double, so strtod returns
  // infinity and the token is kept as text.
  std::string big(400, '9');
  json::Value v = unquoteScalar(big + ".5");
  ASSERT_TRUE(v.isString());
}

TEST(YamlTypes, CrlfParsesLikeLf) {
  std::string lf = "---\nid: a\nl:\n  - x\n  - y\nd: |\n  p\n  q\n---\n\n# T\nbody\n";
  std::string crlf;
  // Inserts a CR before every LF, turning each line ending into CRLF.
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // After normalisation, the key, the list and the literal block must parse exactly as they do
  // from the LF text.
  EXPECT_EQ(fm(lf), fm(crlf));
  EXPECT_EQ(body(lf), body(crlf));
  // The blank line after the closing "---" is dropped from the body.
  EXPECT_EQ(body(lf), "# T\nbody\n");
}

// ---- Hostile input -------------------------------------------------------

TEST(YamlHostile, DeepInlineNestingIsBounded) {
  // 100000 levels go far past the bound, so the parse must stop opening arrays after 64.
  std::string open(100000, '['), close(100000, ']');
  json::Value v = unquoteScalar(open + "x" + close);
  int depth = 0;
  const json::Value* cur = &v;
  // Follows the first element down while it is a non-empty array, counting one level per step.
  while (cur->isArray() && !cur->asArray().empty()) {
    ++depth;
    cur = &cur->asArray()[0];
  }
  // Exactly 64 levels are arrays, because unquoteScalar opens a collection only while depth <
  // kMaxYamlDepth.
  EXPECT_EQ(depth, kMaxYamlDepth);
  ASSERT_TRUE(cur->isString());  // the 65th level is kept as text
  EXPECT_EQ(cur->asString().front(), '[');
}

TEST(YamlHostile, ExactlyMaxInlineDepthIsParsed) {
  // Exactly 64 brackets stay within the bound, so every level parses and the innermost token is
  // "x".
  std::string open(kMaxYamlDepth, '['), close(kMaxYamlDepth, ']');
  json::Value v = unquoteScalar(open + "x" + close);
  const json::Value* cur = &v;
  for (int i = 0; i < kMaxYamlDepth; ++i) {
    ASSERT_TRUE(cur->isArray()) << i;
    cur = &cur->asArray()[0];
  }
  ASSERT_TRUE(cur->isString());
  EXPECT_EQ(cur->asString(), "x");
}

TEST(YamlHostile, DeepBlockNestingIsBounded) {
  std::string text = "---\n";
  // Line i holds i spaces and "k:" with no value, so each key's value is the block on the next
  // line, one column deeper.
  for (int i = 0; i < 5000; ++i) text += std::string(static_cast<size_t>(i), ' ') + "k:\n";
  // The leaf sits deeper than every "k:" line. "after: 2" at indent 0 must still be read as a
  // top-level key once the refused lines are skipped.
  text += std::string(5000, ' ') + "leaf: 1\nafter: 2\n---\nbody";
  ParsedFrontmatter p = ParseYamlFrontmatter(text);
  EXPECT_EQ(p.body, "body");
  const json::Value* after = p.values.find("after");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->asInt(), 2);
  int depth = 0;
  const json::Value* cur = p.values.find("k");
  while (cur && cur->isObject()) {
    ++depth;
    cur = cur->asObject().find("k");
  }
  // The top-level object is level 1, so 63 nested objects are found below it. The "k" in the
  // level-64 block would open level 65, so it reads as null.
  EXPECT_EQ(depth, kMaxYamlDepth - 1);  // the top-level object is level 1
  ASSERT_NE(cur, nullptr);
  EXPECT_TRUE(cur->isNull());
}

TEST(YamlHostile, DeepListNestingIsBounded) {
  std::string text = "---\nl:\n";
  // Each bare "-" sits one space deeper than the one before, so every empty item opens a nested
  // list, far past the bound.
  for (int i = 1; i < 3000; ++i) text += std::string(static_cast<size_t>(i), ' ') + "-\n";
  text += "z: 1\n---\n";
  ParsedFrontmatter p = ParseYamlFrontmatter(text);
  // "z: 1" at indent 0 must survive after the lines past the bound are dropped.
  ASSERT_NE(p.values.find("z"), nullptr);
  EXPECT_EQ(p.values.find("z")->asInt(), 1);
}

TEST(YamlHostile, ManyKeysStayFast) {
  std::string text = "---\n";
  // 200000 distinct keys: scanning the members for each key would take quadratic time, while the
  // index in MapBuilder keeps the parse linear.
  for (int i = 0; i < 200000; ++i) {
    const std::string n = std::to_string(i);
    text.append("k").append(n).append(": ").append(n).append("\n");
  }
  text += "---\n";
  ParsedFrontmatter p = ParseYamlFrontmatter(text);
  // Every key is distinct, so none is replaced and all of them are kept.
  EXPECT_EQ(p.values.size(), 200000u);
}

}  // namespace
}  // namespace doclib
