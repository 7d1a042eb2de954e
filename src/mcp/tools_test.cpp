#include "mcp/tools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace mcp {
namespace {

json::Object args(std::string_view text) { return json::parse(text)->asObject(); }

std::vector<std::string> lineOf(std::string_view tool, std::string_view arguments, bool writes = false) {
  const ToolSpec* spec = findTool(tool, writes);
  EXPECT_NE(spec, nullptr) << tool;
  auto line = buildCommandLine(*spec, args(arguments));
  EXPECT_TRUE(line.has_value()) << line.error();
  return line ? line->args : std::vector<std::string>{};
}

using Args = std::vector<std::string>;

TEST(Tools, ArgumentsBecomeTheCommandLineOfTheCli) {
  struct Case {
    std::string_view tool, arguments;
    Args expected;
  } cases[] = {
      {"index_map", R"({})", {"doc", "index-map"}},
      {"index_map", R"({"intent":"flash a board","all":true,"max_bytes":2048})",
       {"doc", "index-map", "--intent=flash a board", "--max-bytes=2048", "--all"}},
      {"list", R"({"kind":"skill","limit":5,"cursor":"i_5","all":false})",
       {"doc", "list", "--kind=skill", "--limit=5", "--cursor=i_5"}},
      {"read", R"({"doc_id":"a.b","section":"s-1","cursor":"b_100","max_bytes":512})",
       {"doc", "read", "a.b", "--section=s-1", "--cursor=b_100", "--max-bytes=512"}},
      // A value that looks like a flag stays the value of its own flag.
      {"read", R"({"doc_id":"a.b","section":"--all"})", {"doc", "read", "a.b", "--section=--all"}},
      // Words join into the query flag, so words that look like flags stay words.
      {"search", R"({"words":["boot","uart"],"limit":3})", {"doc", "search", "--q=boot uart", "--limit=3"}},
      {"search", R"({"words":["curl","-fsS","--help","-p"],"persona":"kelp-arm"})",
       {"doc", "search", "--q=curl -fsS --help -p", "--persona=kelp-arm"}},
      {"outline", R"({"doc_id":"x"})", {"doc", "outline", "x"}},
      {"context", R"({"project":"/p","board":"b1"})", {"context", "--project=/p", "--board=b1"}},
      {"target_list", R"({"project":"/p"})", {"target", "list", "--project=/p"}},
      {"target_validate", R"({})", {"target", "validate"}},
      {"verify", R"({"path":"/tmp/a.md"})", {"doc", "verify", "/tmp/a.md"}},
      {"recommend", R"({"limit":2,"include_drafts":true})", {"doc", "recommend", "--limit=2", "--include-drafts"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lineOf(c.tool, c.arguments), c.expected) << c.tool << " " << c.arguments;
}

TEST(Tools, TreeImportIsAWriteToolWithTheCommandsFlags) {
  EXPECT_EQ(findTool("import_tree", false), nullptr);
  EXPECT_EQ(lineOf("import_tree", R"({"dir":"/d","prefix":"p","persona":"kelp-arm","tag":"a,b","dry_run":true})", true),
            (Args{"doc", "import-tree", "/d", "--prefix=p", "--persona=kelp-arm", "--tag=a,b", "--dry-run"}));
}

TEST(Tools, AnObjectArgumentIsTheCommandsStandardInput) {
  auto line = buildCommandLine(*findTool("import", true), args(R"({"request":{"text":"# T"},"overwrite":true})"));
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->args, (Args{"doc", "import", "--overwrite", "--stdin"}));
  EXPECT_EQ(line->input, R"({"text":"# T"})");
}

TEST(Tools, DocumentToolsScopeToAProjectElsewhere) {
  for (std::string_view tool : {"index_map", "list", "search", "recommend"}) {
    const ToolSpec* spec = findTool(tool, false);
    json::Value listing(toolListing(*spec, true));
    for (std::string_view scope : {"persona", "board", "project_type", "all", "project"})
      EXPECT_NE(listing.get("inputSchema")->get("properties")->get(scope), nullptr) << tool << " " << scope;
  }
  auto line = buildCommandLine(*findTool("search", false), args(R"({"words":["uart"],"project":"/work/p/../q"})"));
  ASSERT_TRUE(line.has_value()) << line.error();
  EXPECT_EQ(line->args, (Args{"doc", "search", "--q=uart"}));
  EXPECT_EQ(line->projectDir, "/work/q");
  // The project tools keep their own flag.
  EXPECT_EQ(lineOf("context", R"({"project":"p"})"), (Args{"context", "--project=p"}));
}

// The project argument moves where the active-project filter reads the
// project manifest, whatever the server's working directory.
TEST(Tools, TheProjectDirectoryScopesTheCommand) {
  for (const char* setting : {"KELP_PERSONA", "KELP_PROJECT_TYPE", "KELP_BOARD_ID", "KELP_STACKS", "KELP_DOC_LIB_URL",
                              "KELP_BACKEND_URL"})
    ::unsetenv(setting);
  char pattern[] = "/tmp/dace-mcp-project-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  {
    std::FILE* f = std::fopen((dir + "/nuv-deploy.json").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(R"({"default_target_profile":"board-from-project","targets":[{"id":"a","lang":"zig"}]})", f);
    std::fclose(f);
  }
  CommandAnswer answer = runCommandLine(CommandLine{{"doc", "context"}, "", dir});
  std::filesystem::remove_all(dir);
  const json::Value* context = answer.answer.find("context");
  ASSERT_TRUE(context) << json::writeCompact(json::Value(answer.answer));
  EXPECT_EQ(context->getString("board"), "board-from-project");
  EXPECT_EQ(context->getString("persona"), "kelp-arm");
  EXPECT_EQ(json::writeCompact(*context->get("stacks")), R"(["zig"])");
}

TEST(Tools, ImportIsDestructiveAndBothIntakeSchemasDescribeTheRequest) {
  for (const ToolSpec& tool : toolTable()) {
    json::Value listing(toolListing(tool, true));
    EXPECT_EQ(listing.get("annotations")->isTrue("destructiveHint"), tool.name == "import" || tool.name == "import_tree")
        << tool.name;
  }
  for (std::string_view tool : {"verify", "import"}) {
    json::Value listing(toolListing(*findTool(tool, true), true));
    const json::Value* request = listing.get("inputSchema")->get("properties")->get("request");
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(request->isTrue("additionalProperties") || !request->get("additionalProperties"));
    for (std::string_view key : {"markdown", "file_path", "dir_path", "metadata", "files"})
      EXPECT_NE(request->get("properties")->get(key), nullptr) << tool << " " << key;
    EXPECT_EQ(request->get("properties")->get("text"), nullptr);
  }
}

TEST(Tools, InvalidArgumentsAreRefused) {
  struct Case {
    std::string_view tool, arguments, error;
  } cases[] = {
      {"read", R"({})", "missing argument 'doc_id'"},
      {"read", R"({"doc_id":7})", "'doc_id' must be string"},
      {"read", R"({"doc_id":"--help"})", "'doc_id' must not begin with '-'"},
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
    auto line = buildCommandLine(*findTool(c.tool, true), args(c.arguments));
    ASSERT_FALSE(line.has_value()) << c.tool << " " << c.arguments;
    EXPECT_EQ(line.error(), c.error);
  }
}

TEST(Tools, TheWriteToolExistsOnlyWhenWritesAreAllowed) {
  EXPECT_EQ(findTool("import", false), nullptr);
  EXPECT_NE(findTool("import", true), nullptr);
  EXPECT_NE(findTool("verify", false), nullptr);
  EXPECT_EQ(findTool("remove", true), nullptr);
}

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
