/*
 * Tests the MCP tool table: looking tools up by name with and without write permission, reading
 * JSON arguments into ToolArgs through readArguments, and building tools/list entries with
 * toolListing. Each test parses an arguments object, finds the ToolSpec with findTool, then reads
 * texts, booleans and objects back from the checked ToolArgs, or compares the refusal reason word
 * for word. The listing tests walk every entry of toolTable and inspect the inputSchema,
 * annotations and outputSchema keys of each listing.
 */
#include "mcp/tools.h"

#include <gtest/gtest.h>

#include <optional>

namespace mcp {
namespace {

json::Object args(std::string_view text) { return json::parse(text)->asObject(); }

// The result is kept in a function-local static so the returned reference outlives the call; each
// call overwrites it, so a caller must finish with one result before asking for the next. When the
// read fails, the kept value is an empty ToolArgs, so every text reads "" and every boolean reads
// off.
const ToolArgs& argsOf(std::string_view tool, std::string_view arguments, bool writes = false) {
  static std::optional<ToolArgs> kept;
  const ToolSpec* spec = findTool(tool, writes);
  EXPECT_NE(spec, nullptr) << tool;
  auto read = readArguments(*spec, args(arguments));
  EXPECT_TRUE(read.has_value()) << read.error();
  kept = read ? std::move(*read) : ToolArgs();
  return *kept;
}

// Each case names a tool, its arguments, one argument name and the text readArguments stores for
// it: integers come back in decimal ("2048"), a words array is joined by single blanks, and values
// that begin with dashes are kept as given.
TEST(Tools, ArgumentsAreReadAsTheRequestTakesThem) {
  struct Case {
    std::string_view tool, arguments, name, text;
  } cases[] = {
      {"index_map", R"({"intent":"flash a board","all":true,"max_bytes":2048})", "intent", "flash a board"},
      {"index_map", R"({"intent":"flash a board","all":true,"max_bytes":2048})", "max_bytes", "2048"},
      {"list", R"({"kind":"skill","limit":5,"cursor":"i_5","all":false})", "limit", "5"},
      {"read", R"({"doc_id":"a.b","section":"s-1","cursor":"b_100","max_bytes":512})", "doc_id", "a.b"},
      // A value that looks like a flag is just a value.
      {"read", R"({"doc_id":"a.b","section":"--all"})", "section", "--all"},
      {"read", R"({"doc_id":"--help"})", "doc_id", "--help"},
      // Words join into the query, words that look like flags too.
      {"search", R"({"words":["boot","uart"],"limit":3})", "words", "boot uart"},
      {"search", R"({"words":["curl","-fsS","--help","-p"],"persona":"kelp-arm"})", "words", "curl -fsS --help -p"},
      {"context", R"({"project":"/p","board":"b1"})", "board", "b1"},
      {"verify", R"({"path":"/tmp/a.md"})", "path", "/tmp/a.md"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(argsOf(c.tool, c.arguments).text(c.name), c.text) << c.tool << " " << c.arguments;
  // A true boolean is recorded, while an explicit false reads the same as an absent one.
  EXPECT_TRUE(argsOf("index_map", R"({"all":true})").on("all"));
  EXPECT_FALSE(argsOf("list", R"({"all":false})").on("all"));
}

TEST(Tools, TreeImportIsAWriteToolWithTheCommandsArguments) {
  // Without write permission import_tree cannot be found; with it, each of its arguments reads
  // back as given.
  EXPECT_EQ(findTool("import_tree", false), nullptr);
  const ToolArgs& a =
      argsOf("import_tree", R"({"dir":"/d","prefix":"p","persona":"kelp-arm","tag":"a,b","dry_run":true})", true);
  EXPECT_EQ(a.text("dir"), "/d");
  EXPECT_EQ(a.text("prefix"), "p");
  EXPECT_EQ(a.text("persona"), "kelp-arm");
  EXPECT_EQ(a.text("tag"), "a,b");
  EXPECT_TRUE(a.on("dry_run"));
  EXPECT_FALSE(a.on("skip_refused"));
  // With only dir given, the required prefix is refused by name.
  auto noPrefix = readArguments(*findTool("import_tree", true), args(R"({"dir":"/d"})"));
  ASSERT_FALSE(noPrefix.has_value());
  EXPECT_EQ(noPrefix.error(), "missing argument 'prefix'");
}

TEST(Tools, AnObjectArgumentIsKeptWhole) {
  const ToolArgs& a = argsOf("import", R"({"request":{"text":"# T"},"overwrite":true})", true);
  ASSERT_NE(a.object("request"), nullptr);
  // The object argument is kept as parsed, so writing it back compactly gives the same text that
  // was passed in.
  EXPECT_EQ(json::writeCompact(*a.object("request")), R"({"text":"# T"})");
  EXPECT_TRUE(a.on("overwrite"));
}

TEST(Tools, DocumentToolsScopeToAProjectElsewhere) {
  // Each of these four tools must advertise all five scope properties in its input schema.
  for (std::string_view tool : {"index_map", "list", "search", "recommend"}) {
    const ToolSpec* spec = findTool(tool, false);
    json::Value listing(toolListing(*spec, true));
    for (std::string_view scope : {"persona", "board", "project_type", "all", "project"})
      EXPECT_NE(listing.get("inputSchema")->get("properties")->get(scope), nullptr) << tool << " " << scope;
  }
  // The search tool's project directory is made absolute and normalized: "/work/p/../q" becomes
  // "/work/q", while the context tool keeps "p" as given.
  EXPECT_EQ(argsOf("search", R"({"words":["uart"],"project":"/work/p/../q"})").text("project"), "/work/q");
  // The project tools take the directory as given.
  EXPECT_EQ(argsOf("context", R"({"project":"p"})").text("project"), "p");
}

TEST(Tools, ImportIsDestructiveAndBothIntakeSchemasDescribeTheRequest) {
  for (const ToolSpec& tool : toolTable()) {
    json::Value listing(toolListing(tool, true));
    // Only import and import_tree may carry a true destructiveHint; every other tool's must be
    // false or absent.
    EXPECT_EQ(listing.get("annotations")->isTrue("destructiveHint"), tool.name == "import" || tool.name == "import_tree")
        << tool.name;
  }
  for (std::string_view tool : {"verify", "import"}) {
    json::Value listing(toolListing(*findTool(tool, true), true));
    const json::Value* request = listing.get("inputSchema")->get("properties")->get("request");
    ASSERT_NE(request, nullptr);
    // additionalProperties must be present on the request schema and must not be true.
    EXPECT_FALSE(request->isTrue("additionalProperties") || !request->get("additionalProperties"));
    for (std::string_view key : {"markdown", "file_path", "dir_path", "metadata", "files"})
      EXPECT_NE(request->get("properties")->get(key), nullptr) << tool << " " << key;
    EXPECT_EQ(request->get("properties")->get("text"), nullptr);
  }
}

// Each case gives arguments that readArguments refuses, with the exact reason; tools are looked up
// with writes allowed. The verify cases show that exactly one of 'path' and 'request' must be
// given.
TEST(Tools, InvalidArgumentsAreRefused) {
  struct Case {
    std::string_view tool, arguments, error;
  } cases[] = {
      {"read", R"({})", "missing argument 'doc_id'"},
      {"read", R"({"doc_id":7})", "'doc_id' must be string"},
      {"read", R"({"doc_id":""})", "'doc_id' must not be empty"},
      {"read", R"({"doc_id":"a","max_bytes":1.5})", "'max_bytes' must be a whole number >= 0"},
      {"read", R"({"doc_id":"a","max_bytes":-1})", "'max_bytes' must be a whole number >= 0"},
      {"read", R"({"doc_id":"a","bogus":1})", "unknown argument 'bogus'"},
      {"list", R"({"all":"yes"})", "'all' must be boolean"},
      {"search", R"({"words":[]})", "'words' must be a non-empty array of texts"},
      {"search", R"({"words":["x",""]})", "'words' must hold non-empty texts"},
      {"list", R"({"project":""})", "'project' must not be empty"},
      {"verify", R"({})", "give 'path' or 'request'"},
      {"verify", R"({"path":"a.md","request":{}})", "give either 'path' or 'request', not both"},
      {"recommend", R"({"context":[1]})", "'context' must be object"},
  };
  for (const Case& c : cases) {
    auto read = readArguments(*findTool(c.tool, true), args(c.arguments));
    ASSERT_FALSE(read.has_value()) << c.tool << " " << c.arguments;
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(Tools, TheWriteToolExistsOnlyWhenWritesAreAllowed) {
  EXPECT_EQ(findTool("import", false), nullptr);
  EXPECT_NE(findTool("import", true), nullptr);
  EXPECT_NE(findTool("verify", false), nullptr);
  // remove is not a tool even when writes are allowed, while verify is callable without them.
  EXPECT_EQ(findTool("remove", true), nullptr);
}

// Every name in a listing's required array must also appear among its properties; outputSchema is
// present with structured output and absent without it.
TEST(Tools, EveryListingHasAnObjectSchemaNamingItsRequiredArguments) {
  for (const ToolSpec& tool : toolTable()) {
    json::Value listing(toolListing(tool, true));
    const json::Value* schema = listing.get("inputSchema");
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(schema->getString("type"), "object");
    const json::Value* properties = schema->get("properties");
    ASSERT_TRUE(properties && properties->isObject());
    if (const json::Value* required = schema->get("required")) {
      for (const json::Value& name : required->asArray()) EXPECT_TRUE(properties->get(name.asString())) << tool.name;
    }
    EXPECT_NE(listing.get("outputSchema"), nullptr);
    EXPECT_EQ(json::Value(toolListing(tool, false)).get("outputSchema"), nullptr);
  }
}

}  // namespace
}  // namespace mcp
