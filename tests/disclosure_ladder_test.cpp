// An agent's walk down the ladder on the shipped library: the index map,
// a filtered list, one outline, then one section read in budgeted chunks,
// each step made only from the hrefs and cursors the previous answer gave.
#include <algorithm>

#include "disclosure_support.h"

namespace {

using harness::Sandbox;
using namespace disclosuretest;

TEST(Ladder, ShippedLibraryFromIndexMapToOneSection) {
  Sandbox sb;
  sb.env["KELP_REPO_ROOT"] = harness::sourceDir();

  // L0: where to start, and every route's documents exist.
  json::Value map = runDoc(sb, {"index-map", "--persona", "kelp-arm"});
  EXPECT_EQ(ids(arr(map, "start_here")),
            (std::vector<std::string>{"common.agent-workflow", "type.arm-embedded-app", "type.arm-nuv-deploy-spec",
                                      "kelp.manual.getting-started"}));
  for (const json::Value& route : arr(map, "task_routes")) EXPECT_FALSE(arr(route, "read_order").empty()) << str(route, "intent");
  const json::Value& bringup = arr(map, "task_routes")[0];
  ASSERT_EQ(str(bringup, "intent"), "arm-embedded-bringup");
  EXPECT_EQ(arr(bringup, "read_order").size(), 4u);
  const std::string target = str(arr(bringup, "read_order")[1], "id");
  EXPECT_FALSE(at(map, {"concept_index"}).asObject().empty());

  // L1: narrow by kind and a word of the title, then pick the document.
  json::Value list = runDoc(sb, {"list", "--persona", "kelp-arm", "--kind", "doc", "--q", target});
  const json::Array& items = arr(list, "items");
  auto it = std::find_if(items.begin(), items.end(), [&](const json::Value& i) { return str(i, "id") == target; });
  ASSERT_NE(it, items.end()) << json::writeIndented(list);
  EXPECT_EQ(num(at(list, {"budget"}), "returned_bytes"), compactLength(json::Value(items)));

  // L2: the outline the list pointed to.
  json::Value outline = runDoc(sb, commandFor(str(*it, "outline_href")));
  EXPECT_EQ(str(outline, "doc_id"), target);
  const json::Array& sections = arr(outline, "sections");
  ASSERT_GE(sections.size(), 3u) << "shipped documents have several sections";
  for (const json::Value& s : sections)
    EXPECT_EQ(str(s, "cli_cmd"), "kelpcli doc read " + target + " --section " + str(s, "section_id"));
  // The largest second-level section, read in chunks of 512 bytes.
  const json::Value* pick = nullptr;
  for (const json::Value& s : sections)
    if (num(s, "level") == 2 && (!pick || num(s, "byte_size") > num(*pick, "byte_size"))) pick = &s;
  ASSERT_NE(pick, nullptr);
  ASSERT_GT(num(*pick, "byte_size"), 512);

  // L3: follow the section's href, then the cursors.
  std::vector<std::string> args = commandFor(str(*pick, "content_href"));
  args.insert(args.end(), {"--max-bytes", "512"});
  std::string section;
  int calls = 0;
  while (true) {
    json::Value r = runDoc(sb, args);
    ASSERT_TRUE(r.isTrue("ok")) << json::writeIndented(r);
    EXPECT_EQ(str(r, "section"), str(*pick, "section_id"));
    EXPECT_LE(num(at(r, {"budget"}), "returned_bytes"), 512);
    section += str(r, "content");
    ++calls;
    const json::Value* c = r.get("continuation");
    if (!c) break;
    args = commandFor(str(at(*c, {"next"}), "href"));
  }
  EXPECT_GE(calls, 2);
  EXPECT_EQ(static_cast<int64_t>(section.size()), num(*pick, "byte_size"));
  const std::string body = str(runDoc(sb, {"read", target, "--max-bytes", "262144"}), "content");
  EXPECT_EQ(section, body.substr(num(*pick, "start_byte"), num(*pick, "byte_size")));
  EXPECT_TRUE(section.starts_with("## " + str(*pick, "title")));
}

}  // namespace
