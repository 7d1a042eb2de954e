// L1 through the real binary: filters, paging by count and by size,
// cursors and their errors, hrefs and continuations.
#include "disclosure_support.h"

namespace {

using harness::Sandbox;
using namespace disclosuretest;

// Zero-pads to three digits, e.g. 7 gives d.007, so the list's sorted-by-id order matches numeric
// order up to 999.
std::string id3(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "d.%03d", i);
  return id;
}

// Every page of a list request, following the continuation hrefs (which
// carry no budget: extra flags are added to each).
std::vector<json::Value> allPages(const Sandbox& sb, std::vector<std::string> args,
                                  const std::vector<std::string>& extra = {}) {
  // The extra flags go on the first request as well as on every continuation.
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<json::Value> pages = {runDoc(sb, args)};
  while (const json::Value* c = pages.back().get("continuation")) {
    // List continuations carry only next and remaining_items, never the narrowing options that the
    // index map gives.
    EXPECT_EQ(c->get("narrow_by"), nullptr);
    EXPECT_EQ(c->get("further_options"), nullptr);
    std::vector<std::string> next = commandFor(str(at(*c, {"next"}), "href"));
    next.insert(next.end(), extra.begin(), extra.end());
    pages.push_back(runDoc(sb, next));
    // Caps the walk at about 200 pages so a cursor that never ends cannot hang the test.
    if (pages.size() > 200) break;
  }
  return pages;
}

TEST(List, PagesByCountAndFollowsCursors) {
  Sandbox sb;
  for (int i = 0; i < 120; ++i) addDocument(sb, id3(i), "");
  // With ample budget, the count limit decides: the default page is 50 items, and the href echoes
  // limit=50.
  json::Value first = runDoc(sb, {"list", "--max-bytes", "262144"});
  EXPECT_EQ(str(first, "level"), "L1");
  EXPECT_EQ(num(first, "total"), 120);
  EXPECT_EQ(arr(first, "items").size(), 50u);
  const json::Value& next = at(first, {"continuation", "next"});
  EXPECT_EQ(str(next, "cursor"), "i_50");
  EXPECT_EQ(str(next, "href"), "/api/doc-library/resources?cursor=i_50&limit=50");
  // 120 documents minus the 50 returned leaves 70.
  EXPECT_EQ(num(at(first, {"continuation"}), "remaining_items"), 70);

  // Pages of 50 while the budget holds them.
  std::vector<json::Value> pages = allPages(sb, {"list"}, {"--max-bytes", "262144"});
  // 120 items split as 50, 50 and 20, and the last page is not truncated.
  ASSERT_EQ(pages.size(), 3u);
  std::vector<std::string> seen;
  json::Array every;
  for (const json::Value& page : pages) {
    EXPECT_EQ(num(at(page, {"budget"}), "returned_bytes"), compactLength(json::Value(arr(page, "items"))));
    for (const json::Value& item : arr(page, "items")) every.push_back(item);
  }
  EXPECT_EQ(arr(pages[2], "items").size(), 20u);
  EXPECT_FALSE(at(pages[2], {"budget"}).isTrue("truncated"));
  ASSERT_EQ(every.size(), 120u);
  for (int i = 0; i < 120; ++i) EXPECT_EQ(str(every[i], "id"), id3(i));
  // total_bytes on any page is the compact size of all 120 items together.
  EXPECT_EQ(num(at(pages[0], {"budget"}), "total_bytes"), compactLength(json::Value(every)));

  // Without a budget flag the default 16384 bytes bound each page too.
  std::vector<json::Value> byDefault = allPages(sb, {"list"});
  size_t count = 0;
  for (const json::Value& page : byDefault) {
    count += arr(page, "items").size();
    EXPECT_LE(num(at(page, {"budget"}), "returned_bytes"), 16384);
    EXPECT_LE(arr(page, "items").size(), 50u);
  }
  EXPECT_EQ(count, 120u);
  EXPECT_GT(byDefault.size(), 3u);

  struct Case {
    const char* limit;
    size_t want;
  };
  // 500 is capped and only 120 exist; 0, -3 and " 10" with its leading space all fall back to the
  // default 50; 7 is honoured.
  for (Case c : {Case{"500", 120}, Case{"0", 50}, Case{"-3", 50}, Case{" 10", 50}, Case{"7", 7}}) {
    json::Value page = runDoc(sb, {"list", "--limit", c.limit, "--max-bytes", "262144"});
    EXPECT_EQ(arr(page, "items").size(), c.want) << c.limit;
  }
  // From offset 100, only 20 items remain, so the large limit ends the list with no continuation.
  json::Value capped = runDoc(sb, {"list", "--limit", "500", "--max-bytes", "262144", "--cursor", "i_100"});
  EXPECT_EQ(arr(capped, "items").size(), 20u);
  EXPECT_EQ(capped.get("continuation"), nullptr);
  // 200 is the largest page.
  Sandbox big;
  for (int i = 0; i < 210; ++i) addDocument(big, id3(i), "");
  // A limit of 1000 is clamped to 200, and the clamped value is what the next href carries.
  json::Value most = runDoc(big, {"list", "--limit", "1000", "--max-bytes", "262144"});
  EXPECT_EQ(arr(most, "items").size(), 200u);
  EXPECT_EQ(str(at(most, {"continuation", "next"}), "href"), "/api/doc-library/resources?cursor=i_200&limit=200");
}

TEST(List, PagesBySerialisedSize) {
  Sandbox sb;
  // Each item carries a 300-byte summary, so no item fits the 256-byte budget; every page still
  // returns one whole item.
  for (int i = 0; i < 5; ++i) addDocument(sb, id3(i), "summary: " + std::string(300, 's') + "\n");
  std::vector<json::Value> pages = allPages(sb, {"list"}, {"--max-bytes", "256"});
  ASSERT_EQ(pages.size(), 5u);
  for (size_t i = 0; i < pages.size(); ++i) {
    ASSERT_EQ(arr(pages[i], "items").size(), 1u);
    EXPECT_EQ(num(at(pages[i], {"budget"}), "returned_bytes"), compactLength(json::Value(arr(pages[i], "items"))));
    // Every page but the last is marked truncated.
    EXPECT_EQ(at(pages[i], {"budget"}).isTrue("truncated"), i + 1 < pages.size());
  }
  // A middle budget packs as many whole items as fit.
  const int64_t one = compactLength(arr(pages[0], "items")[0]);
  // The budget is 2 brackets + 2 items + 1 comma + half an item. For example, with one = 400 the
  // budget is 1003, while three items need 1204, so exactly two fit.
  json::Value two = runDoc(sb, {"list", "--max-bytes", std::to_string(2 + one * 2 + 1 + one / 2)});
  EXPECT_EQ(arr(two, "items").size(), 2u);
}

TEST(List, CursorsOutOfRangeAndMalformed) {
  Sandbox sb;
  for (int i = 0; i < 3; ++i) addDocument(sb, id3(i), "");
  // Past the end, total still reports 3; the empty item array costs 2 bytes, and there is no
  // continuation.
  json::Value past = runDoc(sb, {"list", "--cursor", "i_1000"});
  EXPECT_EQ(num(past, "total"), 3);
  EXPECT_TRUE(arr(past, "items").empty());
  EXPECT_EQ(num(at(past, {"budget"}), "returned_bytes"), 2);
  EXPECT_EQ(past.get("continuation"), nullptr);

  // Each cursor is malformed: no prefix, a negative number, the wrong prefix, and a number too
  // large for a 64-bit integer. List errors carry no action_hint.
  for (const char* bad : {"abc", "i_-1", "b_1", "i_99999999999999999999"}) {
    harness::RunResult r = sb.run({"doc", "list", "--cursor", bad, "--kind", "doc"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "{\n  \"error\": \"Invalid cursor '" + std::string(bad) +
                         "'. Expected i_<non-negative-integer>.\",\n  \"error_code\": \"invalid_cursor\",\n"
                         "  \"ok\": false,\n  \"retryable\": false,\n  \"status\": 400\n}\n");
  }
}

TEST(List, FiltersAndTheirHrefs) {
  Sandbox sb;
  addDocument(sb, "arm.app",
              "kind: skill\ncatalog: arm-boards\ngroups: [g1, g2]\ntags: [rust, gpio]\ntitle: Blink the LED\n"
              "targeting:\n  personas: [kelp-arm]\n  project_types: [arm-embedded-app]\n  boards: [b1]\n"
              "  stacks: [rust-embedded]\n  modules: [leds]\n");
  addDocument(sb, "desk.app",
              "catalog: desktop\ngroups: [g1]\ntags: [ui]\ntitle: Window layout\n"
              "targeting:\n  personas: [kelp-desktop]\n  project_types: [desktop-app]\n");
  addDocument(sb, "any.doc", "title: General notes\ntargeting:\n  personas: [kelp-arm, kelp-desktop]\n");
  // The yanked document appears in no case, not even with --all.
  addDocument(sb, "old.doc", "lifecycle_status: yanked\n");
  struct Case {
    std::vector<std::string> args;
    harness::Env env;
    std::vector<std::string> want;
  };
  // KELP_PERSONA acts as --persona and --all lifts it. Board, project type, stack and module drop
  // only documents that list other values, so untargeted ones stay. "rust" does not match
  // rust-embedded. Search ignores case, reaches targeting values such as b1, and needs every word
  // in one document.
  const Case cases[] = {
      {{}, {}, {"any.doc", "arm.app", "desk.app"}},
      {{"--persona", "kelp-arm"}, {}, {"any.doc", "arm.app"}},
      {{}, {{"KELP_PERSONA", "kelp-desktop"}}, {"any.doc", "desk.app"}},
      {{"--all"}, {{"KELP_PERSONA", "kelp-desktop"}}, {"any.doc", "arm.app", "desk.app"}},
      {{"--board", "b2", "--persona", "kelp-arm"}, {}, {"any.doc"}},
      {{"--project-type", "desktop-app"}, {}, {"any.doc", "desk.app"}},
      {{"--stack", "rust-embedded"}, {}, {"any.doc", "arm.app", "desk.app"}},
      {{"--stack", "rust"}, {}, {"any.doc", "desk.app"}},
      {{"--module", "leds"}, {}, {"any.doc", "arm.app", "desk.app"}},
      {{"--kind", "skill"}, {}, {"arm.app"}},
      {{"--catalog", "desktop"}, {}, {"desk.app"}},
      {{"--group", "g1"}, {}, {"arm.app", "desk.app"}},
      {{"--tag", "gpio"}, {}, {"arm.app"}},
      {{"--source", "imported"}, {}, {}},
      {{"--q", "led BLINK"}, {}, {"arm.app"}},
      {{"--q", "b1"}, {}, {"arm.app"}},
      {{"--q", "blink window"}, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    json::Value page = runDoc(sb, args, c.env);
    EXPECT_EQ(ids(arr(page, "items")), c.want) << args[1];
    // total is the filtered count, not the size of the library.
    EXPECT_EQ(num(page, "total"), static_cast<int64_t>(c.want.size()));
  }

  // The item record in declared order.
  harness::RunResult raw = sb.run({"doc", "list", "--kind", "skill"});
  // The skill's item record keeps its declared key order, shown with the values kelp_verified,
  // free and hardware_critical.
  EXPECT_NE(raw.out.find("\"badges\": [\n        \"kelp_verified\"\n      ],\n      \"access_model\": \"free\",\n"
                         "      \"risk_class\": \"hardware_critical\",\n      \"install_path\": "),
            std::string::npos)
      << raw.out;
  const json::Value item = arr(raw.json(), "items")[0];
  EXPECT_EQ(str(item, "content_href"), "/api/doc-library/resources/arm.app/content");

  // self carries persona, kind, catalog and q; next adds group, tag, source,
  // limit and cursor, and never project type, board, stack, module or budget.
  json::Value page = runDoc(sb, {"list", "--persona", "kelp-arm", "--kind", "skill", "--catalog", "arm-boards",
                                 "--q", "blink  led", "--group", "g1", "--tag", "gpio", "--source", "bundled",
                                 "--project-type", "arm-embedded-app", "--board", "b1", "--stack", "rust-embedded",
                                 "--module", "leds", "--max-bytes", "300", "--limit", "0"});
  // self keeps only persona, kind, catalog and q, in sorted order; the double space in q becomes
  // ++ rather than being collapsed.
  EXPECT_EQ(str(at(page, {"nav"}), "self"),
            "/api/doc-library/resources?catalog=arm-boards&kind=skill&persona=kelp-arm&q=blink++led");
  EXPECT_EQ(str(at(page, {"nav"}), "up"), "/api/doc-library/index-map");
  // One item matches, even with limit 0 and a 300-byte budget.
  EXPECT_EQ(num(page, "total"), 1);
  Sandbox many;
  for (int i = 0; i < 3; ++i) addDocument(many, id3(i), "tags: [t]\ngroups: [g]\n");
  json::Value paged = runDoc(many, {"list", "--limit", "1", "--tag", "t", "--group", "g", "--source", "bundled",
                                    "--q", "d.", "--board", "x", "--max-bytes", "300"});
  // The next href lists cursor, group, limit, q, source and tag in sorted order and drops the
  // board filter; the dot in q passes through unencoded.
  EXPECT_EQ(str(at(paged, {"continuation", "next"}), "href"),
            "/api/doc-library/resources?cursor=i_1&group=g&limit=1&q=d.&source=bundled&tag=t");
}

}  // namespace
