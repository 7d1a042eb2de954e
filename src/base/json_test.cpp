/*
 * Tests the JSON reader and writer by building values or parsing text and comparing what
 * writeCompact, writeIndented or marshalNoEscape produce against exact expected strings, so every
 * check is byte for byte. Writer tests cover escaping, number formatting, sorted maps against
 * ordered records, and indentation. Reader tests cover number conversion, UTF-8 repair, repeated
 * keys, range limits, negative zero and the exactIntegers option.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace json {
namespace {

TEST(JsonWriter, EscapesTextExactly) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"quote\" back\\", R"("quote\" back\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"<a href=\"x\">&amp;</a>", R"("<a href=\"x\">&amp;</a>")"},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"é€😀", "\"é€😀\""},
      {"bad\xff\xfe!", R"("bad\ufffd\ufffd!")"},
      {"\xc3", R"("\ufffd")"},                   // truncated sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},         // overlong slash
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate half
  };
  for (const Case& c : cases) EXPECT_EQ(writeCompact(Value(c.in)), c.want) << c.want;
}

// appendDouble switches to scientific form below 1e-6 or from 1e21 up, so 1e20 prints in full
// while 1e21 prints as "1e+21". For 1e-7, the "1e-07" from to_chars loses its exponent's leading
// zero. 0.000001 is exactly the 1e-6 bound, so it stays fixed.
TEST(JsonWriter, NumberForms) {
  struct Case {
    Value in;
    std::string want;
  };
  const Case cases[] = {
      {Value(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
      {Value(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Value(0), "0"},
      {Value(3.0), "3"},
      {Value(-2.5), "-2.5"},
      {Value(0.1), "0.1"},
      {Value(1e21), "1e+21"},
      {Value(1e20), "100000000000000000000"},
      {Value(1e-7), "1e-7"},
      {Value(0.000001), "0.000001"},
      {Value(1.5e-7), "1.5e-7"},
      {Value(123456789.125), "123456789.125"},
      {Value(-0.0), "-0"},
  };
  for (const Case& c : cases) EXPECT_EQ(writeCompact(c.in), c.want) << c.want;
}

// Keys sort by raw bytes: "B" (0x42) precedes every lowercase key, "a" precedes "aa" as its
// prefix, and "ä" starts with byte 0xC3, so it sorts after "b".
TEST(JsonWriter, MapsSortKeysRecordsKeepOrder) {
  Object map = makeMap({{"b", 1}, {"a", 2}, {"B", 3}, {"ä", 4}, {"aa", 5}});
  EXPECT_EQ(writeCompact(Value(map)), R"({"B":3,"a":2,"aa":5,"b":1,"ä":4})");

  Object record = makeRecord({{"zeta", 1}, {"alpha", Value(Array{})}, {"mid", Value(Object::Map())}});
  EXPECT_EQ(writeCompact(Value(record)), R"({"zeta":1,"alpha":[],"mid":{}})");

  // A record inside a map keeps its order; the map around it sorts.
  Object outer = makeMap({{"z", Value(record)}, {"a", true}});
  EXPECT_EQ(writeCompact(Value(outer)), R"({"a":true,"z":{"zeta":1,"alpha":[],"mid":{}}})");
  // toMapDeep turns the nested record into a map as well, so its keys come out sorted.
  EXPECT_EQ(writeCompact(toMapDeep(Value(outer))), R"({"a":true,"z":{"alpha":[],"mid":{},"zeta":1}})");
}

// Each level indents two more spaces, and an empty array stays "[]" on its key's line. Only the
// indented form ends with a line feed.
TEST(JsonWriter, IndentsByTwoSpacesWithFinalLineFeed) {
  Object o = makeRecord({{"ok", true},
                         {"list", Value(Array{Value(1), Value("x"), Value(nullptr)})},
                         {"empty", Value(Array{})},
                         {"obj", Value(makeMap({{"k", "v"}}))}});
  EXPECT_EQ(writeIndented(Value(o)),
            "{\n"
            "  \"ok\": true,\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"x\",\n"
            "    null\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"obj\": {\n"
            "    \"k\": \"v\"\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(writeCompact(Value(o)), R"({"ok":true,"list":[1,"x",null],"empty":[],"obj":{"k":"v"}})");
}

// Without exactIntegers, 42 is read as a double, yet it still writes back as "42". The parsed
// object is a map, so its keys print sorted.
TEST(JsonReader, ReadsNumbersAsDoublesAndKeepsText) {
  auto v = parse(R"({"n": 42, "f": 1.5, "s": "a\u00e9\n", "l": [true, null], "o": {}})");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->get("n")->isDouble());
  EXPECT_EQ(v->get("n")->asDouble(), 42.0);
  EXPECT_EQ(v->getString("s"), "a\xc3\xa9\n");
  EXPECT_EQ(v->get("l")->asArray().size(), 2u);
  EXPECT_FALSE(v->asObject().isRecord());
  // Round trip through the writer.
  EXPECT_EQ(writeCompact(*v), R"({"f":1.5,"l":[true,null],"n":42,"o":{},"s":"aé\n"})");
}

// "{} x" fails because text remains after a complete value. The 5000-deep nesting exceeds parse's
// max_depth of 1000.
TEST(JsonReader, RejectsMalformedInput) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "{} x", "nul", "{\"a\" 1}"})
    EXPECT_FALSE(parse(bad).has_value()) << bad;
  // Deep nesting is refused rather than exhausting the stack.
  EXPECT_FALSE(parse(std::string(5000, '[') + std::string(5000, ']')).has_value());
}

// set finds "a" already present and replaces its value in place, so the record keeps the order a,
// b.
TEST(JsonObject, SetReplacesInPlace) {
  Object o = Object::Record();
  o.set("a", 1);
  o.set("b", 2);
  o.set("a", 3);
  EXPECT_EQ(writeCompact(Value(o)), R"({"a":3,"b":2})");
  EXPECT_TRUE(o.erase("a"));
  EXPECT_FALSE(o.contains("a"));
}

}  // namespace
}  // namespace json

namespace json {
namespace {

// The duplicate makes on_object_end build the object with set instead of add, so "b" stays first
// and takes the value 3.
TEST(JsonReader, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  auto v = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->asObject().size(), 2u);
  EXPECT_EQ(v->asObject().members()[0].key, "b");
  EXPECT_EQ(v->get("b")->asNumber(), 3.0);
}

}  // namespace
}  // namespace json

namespace json {
namespace {

// Each stray byte in a key or text becomes EF BF BD, the UTF-8 bytes of U+FFFD, and valid
// multibyte text is left untouched.
TEST(JsonReader, ReplacesEachStrayByteWithReplacementCharacter) {
  struct Case {
    std::string in;
    std::string key;   // expected key of the one member
    std::string text;  // expected text of that member
  };
  const Case cases[] = {
      {"{\"name\":\"Caf\xe9\"}", "name", "Caf\xef\xbf\xbd"},                          // Latin-1 byte
      {"{\"k\xff\":\"a\xc3\"}", "k\xef\xbf\xbd", "a\xef\xbf\xbd"},                    // key too; cut sequence
      {"{\"s\":\"\xed\xa0\x80x\"}", "s", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx"},   // encoded surrogate
      {"{\"s\":\"\xc0\xaf\"}", "s", "\xef\xbf\xbd\xef\xbf\xbd"},                     // overlong form
      {"{\"s\":\"ok \xc3\xa9\"}", "s", "ok \xc3\xa9"},                                // valid text untouched
  };
  for (const Case& c : cases) {
    auto v = parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in;
    ASSERT_EQ(v->asObject().size(), 1u);
    EXPECT_EQ(v->asObject().members()[0].key, c.key) << c.in;
    EXPECT_EQ(v->asObject().members()[0].value.asString(), c.text) << c.in;
  }
  // Stray bytes outside a text are still malformed JSON.
  EXPECT_FALSE(parse("{\"a\":1}\xff").has_value());
  EXPECT_FALSE(parse("\xff").has_value());
}

// Overflowing magnitudes are refused through exponent_overflow. 1e-400 has a negative exponent, so
// isTinyNumber marks it tiny and it reads as 0.
TEST(JsonReader, RefusesNumbersPastTheRangeOfADouble) {
  for (const char* bad : {"1e400", "[-1e400]", R"({"sku_id":1E+999})"})
    EXPECT_FALSE(parse(bad).has_value()) << bad;
  auto tiny = parse("[1e-400, 1.7976931348623157e308]");
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(tiny->asArray()[0].asDouble(), 0.0);
  EXPECT_EQ(writeCompact(*tiny), "[0,1.7976931348623157e+308]");
}

// 9007199254740993 is 2^53+1, and the nearest double is 2^53, which prints as 9007199254740992.
// 18446744073709551615 goes from on_uint64 to on_double and becomes 2^64. The long fraction has no
// exponent and starts with '0', so isTinyNumber treats it as tiny and it reads as zero.
TEST(JsonReader, NumbersReadAsTheNearestDoubleAndWriteBackUnchanged) {
  const char* const cases[][2] = {
      {"13e66", "1.3e+67"},
      {"-13e66", "-1.3e+67"},
      {"0.1", "0.1"},
      {"2.2250738585072014e-308", "2.2250738585072014e-308"},
      {"9007199254740993", "9007199254740992"},
      {"18446744073709551615", "18446744073709551616"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {"1E3", "1000"},
      {"-0.0", "-0"},
      {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       "0"},
  };
  for (const auto& c : cases) {
    auto v = parse(c[0]);
    ASSERT_TRUE(v.has_value()) << c[0];
    EXPECT_TRUE(v->isDouble()) << c[0];
    EXPECT_EQ(writeCompact(*v), c[1]) << c[0];
  }
  // The same numbers in a longer text, as a request carries them.
  EXPECT_EQ(writeCompact(parse(R"({"id":13e66,"n":[1.5,7e22]})").value()), R"({"id":1.3e+67,"n":[1.5,7e+22]})");
}

// Only integers without fraction or exponent that fit in int64 stay exact. 1.0 and 1e2 take the
// on_double path. 9223372036854775808 exceeds int64, arrives through on_uint64 and becomes the
// double 2^63, which still prints in full.
TEST(JsonReader, ExactIntegersOnRequest) {
  ParseOptions exact{.exactIntegers = true};
  auto v = parse(R"([9007199254740993, -9223372036854775808, 9223372036854775807, 1.0, 1e2, 9223372036854775808])",
                 exact);
  ASSERT_TRUE(v.has_value());
  const Array& a = v->asArray();
  EXPECT_EQ(a[0], Value(int64_t{9007199254740993}));
  EXPECT_EQ(a[1], Value(std::numeric_limits<int64_t>::min()));
  EXPECT_EQ(a[2], Value(std::numeric_limits<int64_t>::max()));
  EXPECT_TRUE(a[3].isDouble());
  EXPECT_TRUE(a[4].isDouble());
  EXPECT_TRUE(a[5].isDouble());
  EXPECT_EQ(writeCompact(*v),
            "[9007199254740993,-9223372036854775808,9223372036854775807,1,100,9223372036854775808]");
}

// "-0" reaches on_int64 with value 0, and its sign is recovered from the text. "-0.0" and "-0e5"
// go through on_double. "-1e-400" is tiny and negative, so it becomes -0.0. Unsigned zeros stay
// positive and print as "0".
TEST(JsonReader, NegativeZeroReadsBackAsWritten) {
  for (const char* text : {"-0", "-0.0", "-0e5", "-1e-400"}) {
    auto v = parse(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_TRUE(std::signbit(v->asDouble())) << text;
    EXPECT_EQ(writeCompact(*v), "-0") << text;
  }
  auto zero = parse("[0, 0.0]");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(writeCompact(*zero), "[0,0]");
}

// hasOnlyFiniteNumbers searches nested containers, so one -inf inside an array inside a map
// refuses the whole value, as does a NaN at the top level. "<&>" is written without escaping.
TEST(JsonWriter, MarshalRefusesNumbersJsonCannotRepresent) {
  const double inf = std::numeric_limits<double>::infinity();
  Object nested = makeMap({{"ok", 1}, {"list", Value(Array{Value(1.5), Value(-inf)})}});
  auto bad = marshalNoEscape(Value(nested), true);
  EXPECT_FALSE(bad.has_value());
  EXPECT_FALSE(marshalNoEscape(Value(std::nan("")), false).has_value());
  auto good = marshalNoEscape(Value(makeMap({{"a", 1.5}, {"b", "<&>"}})), true);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, "{\n  \"a\": 1.5,\n  \"b\": \"<&>\"\n}\n");
}

}  // namespace
}  // namespace json
