#include "base/json.h"

#include <gtest/gtest.h>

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

TEST(JsonWriter, MapsSortKeysRecordsKeepOrder) {
  Object map = makeMap({{"b", 1}, {"a", 2}, {"B", 3}, {"ä", 4}, {"aa", 5}});
  EXPECT_EQ(writeCompact(Value(map)), R"({"B":3,"a":2,"aa":5,"b":1,"ä":4})");

  Object record = makeRecord({{"zeta", 1}, {"alpha", Value(Array{})}, {"mid", Value(Object::Map())}});
  EXPECT_EQ(writeCompact(Value(record)), R"({"zeta":1,"alpha":[],"mid":{}})");

  // A record inside a map keeps its order; the map around it sorts.
  Object outer = makeMap({{"z", Value(record)}, {"a", true}});
  EXPECT_EQ(writeCompact(Value(outer)), R"({"a":true,"z":{"zeta":1,"alpha":[],"mid":{}}})");
  EXPECT_EQ(writeCompact(toMapDeep(Value(outer))), R"({"a":true,"z":{"alpha":[],"mid":{},"zeta":1}})");
}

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

TEST(JsonReader, RejectsMalformedInput) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "{} x", "nul", "{\"a\" 1}"})
    EXPECT_FALSE(parse(bad).has_value()) << bad;
  // Deep nesting is refused rather than exhausting the stack.
  EXPECT_FALSE(parse(std::string(5000, '[') + std::string(5000, ']')).has_value());
}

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

TEST(JsonReader, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  auto v = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->asObject().size(), 2u);
  EXPECT_EQ(v->asObject().members()[0].key, "b");
  EXPECT_EQ(v->get("b")->asNumber(), 3.0);
}

}  // namespace
}  // namespace json
