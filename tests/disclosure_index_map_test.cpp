// L0 through the real binary: the guide and the index map (routes,
// start-here, concept index, node budget, paging, entity tag, cursors).
#include <algorithm>
#include <filesystem>
#include <set>

#include "base/files.h"
#include "disclosure_support.h"

namespace {

using harness::Sandbox;
using namespace disclosuretest;

// Collects the intent of each task route in answer order, so route selection can be compared as
// one plain list of strings.
std::vector<std::string> routeIntents(const json::Value& answer) {
  return ids(arr(answer, "task_routes"), "intent");
}

// Both documents have empty front matter, so only the count of two comes from the library; the
// default budget, schema version and workflow steps are fixed. The guide carries no level key.
TEST(Guide, LadderStepsAndDocumentCount) {
  Sandbox sb;
  addDocument(sb, "a.one", "");
  addDocument(sb, "a.two", "");
  json::Value g = runDoc(sb, {"guide"});
  EXPECT_EQ(num(g, "total_documents"), 2);
  EXPECT_EQ(num(g, "default_max_bytes"), 16384);
  EXPECT_EQ(str(g, "schema_version"), "kelp.doc-library.v1");
  EXPECT_EQ(g.get("level"), nullptr);
  EXPECT_NE(str(g, "summary").find("locally imported Dace documents"), std::string::npos);
  ASSERT_EQ(arr(g, "workflow").size(), 4u);
  EXPECT_EQ(str(arr(g, "workflow")[3], "endpoint"),
            "GET /api/doc-library/resources/{id}/content?section={section_id}&max_bytes=16384");
  EXPECT_EQ(str(at(g, {"nav"}), "recommendations"), "/api/doc-library/recommendations");
}

// An empty node list serialises compactly as [], so returned_bytes and total_bytes are both 2 and
// the page is not truncated.
TEST(IndexMap, EmptyLibrary) {
  Sandbox sb;
  harness::RunResult r = sb.run({"doc", "index-map"});
  // Keys of the answer print sorted; the budget record keeps its own order.
  EXPECT_NE(r.out.find("\"budget\": {\n    \"max_bytes\": 16384,\n    \"returned_bytes\": 2,\n"
                       "    \"total_bytes\": 2,\n    \"truncated\": false\n  },\n  \"concept_index\": {},"),
            std::string::npos)
      << r.out;
  json::Value m = r.json();
  EXPECT_TRUE(arr(m, "nodes").empty());
  EXPECT_TRUE(arr(m, "start_here").empty());
  // With no persona, no route is dropped, so all seven appear, but every read order is empty
  // because no document exists.
  EXPECT_EQ(routeIntents(m).size(), 7u);
  for (const json::Value& route : arr(m, "task_routes")) EXPECT_TRUE(arr(route, "read_order").empty());
  EXPECT_EQ(json::writeCompact(at(m, {"counts"})),
            R"({"by_source":{"bundled":0,"downloaded":0,"imported":0},"matched_documents":0,"returned_documents":0,"total_documents":0})");
  // The entity tag is wrapped in literal double quotes and, for a library with nothing matched, is
  // one fixed value.
  EXPECT_EQ(str(m, "etag"), "\"idx_e3b0c44298fc1c14\"");
  EXPECT_EQ(m.get("continuation"), nullptr);
  EXPECT_EQ(str(at(m, {"nav"}), "self"), "/api/doc-library/index-map");
  EXPECT_EQ(str(at(m, {"nav"}), "up"), "/api/doc-library/guide");
}

// A small library with the curated ids, one yanked and one filtered out.
void addCuratedLibrary(const Sandbox& sb) {
  // Concepts are given as UART, uart and Workflow; the concept index below folds them to lower
  // case, so UART and uart become one key that lists this document once.
  addDocument(sb, "common.agent-workflow",
              "title: Workflow\ntargeting:\n  personas: [kelp-arm, kelp-desktop]\n"
              "guide:\n  when_to_use: Read first.\n  concepts: [UART, uart, Workflow]\n");
  addDocument(sb, "type.arm-embedded-app",
              "title: ARM apps\ntargeting:\n  personas: [kelp-arm]\nguide:\n  when_to_use: For ARM.\n"
              "  concepts: [uart]\n");
  // Targets kelp-arm but is yanked, so it is left out of the nodes and start-here while still
  // counted in total_documents.
  addDocument(sb, "type.arm-nuv-deploy-spec", "lifecycle_status: yanked\ntargeting:\n  personas: [kelp-arm]\n");
  // Targets only kelp-desktop, so a kelp-arm request drops it; it reappears in the kelp-desktop
  // start-here below.
  addDocument(sb, "type.desktop-app", "targeting:\n  personas: [kelp-desktop]\n");
  addDocument(sb, "kelp.manual.getting-started", "targeting:\n  personas: [kelp-arm, kelp-desktop]\n");
  // Matches kelp-arm and shows in the nodes, but is never a start-here entry, which lists only
  // curated ids.
  addDocument(sb, "stack.kernel", "targeting:\n  personas: [kelp-arm]\n");
}

TEST(IndexMap, StartHereRoutesAndConceptIndexForAPersona) {
  Sandbox sb;
  addCuratedLibrary(sb);
  json::Value m = runDoc(sb, {"index-map", "--persona", "kelp-arm"});
  // Nodes come back sorted by id: 4 of the 6 documents, without the yanked spec and the
  // desktop-only app.
  EXPECT_EQ(ids(arr(m, "nodes")),
            (std::vector<std::string>{"common.agent-workflow", "kelp.manual.getting-started", "stack.kernel",
                                      "type.arm-embedded-app"}));
  // The yanked candidate is left out of start-here.
  EXPECT_EQ(ids(arr(m, "start_here")),
            (std::vector<std::string>{"common.agent-workflow", "type.arm-embedded-app",
                                      "kelp.manual.getting-started"}));
  // The entry's title and why come from the front matter's title and guide.when_to_use, and
  // outline_href is built from the id.
  EXPECT_EQ(json::writeCompact(arr(m, "start_here")[0]),
            R"({"id":"common.agent-workflow","outline_href":"/api/doc-library/resources/common.agent-workflow/outline","title":"Workflow","why":"Read first."})");
  // kelp-desktop-only route 3 is gone; read orders keep only matched documents.
  EXPECT_EQ(routeIntents(m), (std::vector<std::string>{"arm-embedded-bringup", "bsp-kernel-dts", "backend-api-service",
                                                       "harness-docs-hygiene", "kelp-ui-guide",
                                                       "kelp-getting-started"}));
  // The first route is arm-embedded-bringup; its read order holds only the two of its documents
  // that exist here.
  const json::Value& route1 = arr(m, "task_routes")[0];
  EXPECT_EQ(ids(arr(route1, "read_order")), (std::vector<std::string>{"common.agent-workflow", "type.arm-embedded-app"}));
  EXPECT_EQ(arr(route1, "pitfalls").size(), 2u);
  // kelp.manual.getting-started has no guide block, so this why text cannot come from its front
  // matter.
  EXPECT_EQ(str(arr(arr(m, "task_routes")[5], "read_order")[0], "why"),
            "Start here: what Dace is, workbench layout, Settings, and the chapter map");
  // Keys are lower-cased and sorted, and each key lists matching ids in sorted order: both
  // kelp-arm documents carry uart, and only the workflow document carries Workflow.
  EXPECT_EQ(json::writeCompact(at(m, {"concept_index"})),
            R"({"uart":[{"id":"common.agent-workflow"},{"id":"type.arm-embedded-app"}],"workflow":[{"id":"common.agent-workflow"}]})");
  // total_documents counts all 6 stored documents, matched_documents the 4 nodes, and every
  // document added by addDocument counts as bundled.
  EXPECT_EQ(num(at(m, {"counts"}), "total_documents"), 6);
  EXPECT_EQ(num(at(m, {"counts"}), "matched_documents"), 4);
  EXPECT_EQ(num(at(m, {"counts", "by_source"}), "bundled"), 6);
  // The entity tag covers exactly the matched set.
  std::string tagText;
  // Builds one doc_id:1.0.0:bundled line per node, newline-joined with no trailing newline, e.g.
  // "common.agent-workflow:1.0.0:bundled\nkelp.manual.getting-started:1.0.0:bundled..." for the
  // first two.
  for (const json::Value& n : arr(m, "nodes"))
    tagText.append(tagText.empty() ? "" : "\n").append(str(n, "doc_id")).append(":1.0.0:bundled");
  // The tag is idx_ plus the first 16 hex characters of the SHA-256 of that text, in quotes.
  EXPECT_EQ(str(m, "etag"), "\"idx_" + files::sha256Hex(tagText).substr(0, 16) + "\"");
  EXPECT_EQ(str(at(m, {"nav"}), "self"), "/api/doc-library/index-map?persona=kelp-arm");

  // Node records keep their declared order.
  harness::RunResult raw = sb.run({"doc", "index-map", "--persona", "kelp-arm"});
  // Checked on raw text because the parsed value loses key order: a node starts id, doc_id, kind,
  // version, and the six-space indent places it inside the nodes array.
  EXPECT_NE(raw.out.find("\"id\": \"common.agent-workflow\",\n      \"doc_id\": \"common.agent-workflow\",\n"
                         "      \"kind\": \"doc\",\n      \"version\": \"1.0.0\","),
            std::string::npos);

  // The same library seen by kelp-desktop: type.desktop-app takes the second start-here slot, and
  // the first route changes.
  json::Value desktop = runDoc(sb, {"index-map", "--persona", "kelp-desktop"});
  EXPECT_EQ(ids(arr(desktop, "start_here")),
            (std::vector<std::string>{"common.agent-workflow", "type.desktop-app", "kelp.manual.getting-started"}));
  EXPECT_EQ(routeIntents(desktop).front(), "desktop-gui-development");
}

TEST(IndexMap, IntentSelectsRoutesAndSearchesDocuments) {
  Sandbox sb;
  addCuratedLibrary(sb);
  struct Case {
    const char* intent;
    std::vector<std::string> routes;
  };
  // No persona is given, so the desktop-only route can be chosen, as the UI case shows; chosen
  // routes keep their standard order.
  const Case cases[] = {
      {"kernel module", {"bsp-kernel-dts"}},
      {"UI", {"bsp-kernel-dts", "desktop-gui-development", "kelp-ui-guide", "kelp-getting-started"}},
      {"dashboard", {"arm-embedded-bringup", "kelp-ui-guide"}},
  };
  for (const Case& c : cases) EXPECT_EQ(routeIntents(runDoc(sb, {"index-map", "--intent", c.intent})), c.routes) << c.intent;
  // The intent is also the search text when q is empty, and travels in the hrefs.
  json::Value m = runDoc(sb, {"index-map", "--intent", "ARM apps"});
  EXPECT_EQ(ids(arr(m, "nodes")), std::vector<std::string>{"type.arm-embedded-app"});
  // The space in the intent is encoded as + in the self href.
  EXPECT_EQ(str(at(m, {"nav"}), "self"), "/api/doc-library/index-map?intent=ARM+apps");
  // An explicit --q takes over the search text, so the nodes follow "workflow" rather than the
  // intent.
  json::Value q = runDoc(sb, {"index-map", "--intent", "ARM apps", "--q", "workflow"});
  EXPECT_EQ(ids(arr(q, "nodes")), std::vector<std::string>{"common.agent-workflow"});
  // The concept filter ignores case: UART finds both documents whose concepts include uart.
  json::Value byConcept = runDoc(sb, {"index-map", "--concept", "UART"});
  EXPECT_EQ(ids(arr(byConcept, "nodes")), (std::vector<std::string>{"common.agent-workflow", "type.arm-embedded-app"}));
}

// Many documents with many groups and tags, paged by a small budget.
TEST(IndexMap, PagesByNodeBudgetAndFollowsCursors) {
  Sandbox sb;
  // Each document gets a catalog cat0 to cat2 by i % 3, its own group, its own tag plus the shared
  // tag common, its own concept, and a 40-byte summary to bulk up each node.
  for (int i = 0; i < 24; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "doc.%02d", i);
    addDocument(sb, id,
                "catalog: cat" + std::to_string(i % 3) + "\ngroups: [g" + std::to_string(100 + i) +
                    "]\ntags: [t" + std::to_string(100 + i) + ", common]\nsummary: " + std::string(40, 'x') +
                    "\nguide:\n  concepts: [c" + std::to_string(i) + "]\n");
  }
  // A budget large enough for all 24 nodes gives the reference set and its total size, with no
  // continuation.
  json::Value all = runDoc(sb, {"index-map", "--max-bytes", "262144"});
  const json::Array& allNodes = arr(all, "nodes");
  ASSERT_EQ(allNodes.size(), 24u);
  EXPECT_EQ(all.get("continuation"), nullptr);

  json::Value first = runDoc(sb, {"index-map", "--max-bytes", "3000"});
  // The header takes at most 55% of the budget, and nodes get at least 512.
  const int64_t header = compactLength(json::makeMap({{"start_here", *first.get("start_here")},
                                                      {"task_routes", *first.get("task_routes")},
                                                      {"concept_index", *first.get("concept_index")}}));
  const int64_t nodeBudget = std::max<int64_t>(3000 - std::min<int64_t>(header, 1650), 512);
  const json::Value& budget = at(first, {"budget"});
  EXPECT_EQ(num(budget, "max_bytes"), 3000);
  EXPECT_EQ(num(budget, "returned_bytes"), compactLength(json::Value(arr(first, "nodes"))));
  // total_bytes measures the whole matched set, not the page.
  EXPECT_EQ(num(budget, "total_bytes"), compactLength(json::Value(allNodes)));
  EXPECT_TRUE(budget.isTrue("truncated"));
  const size_t perPage = arr(first, "nodes").size();
  ASSERT_GE(perPage, 2u);
  // Pages are packed greedily: the page fits, but the next node plus one comma byte would not.
  EXPECT_LE(num(budget, "returned_bytes"), nodeBudget);
  EXPECT_GT(num(budget, "returned_bytes") + 1 + compactLength(allNodes[perPage]), nodeBudget);

  // A tiny budget still returns the first node, however large.
  json::Value tiny = runDoc(sb, {"index-map", "--max-bytes", "1"});
  EXPECT_EQ(num(at(tiny, {"budget"}), "max_bytes"), 256);
  EXPECT_EQ(arr(tiny, "nodes").size(), 1u);
  EXPECT_GT(num(at(tiny, {"budget"}), "returned_bytes"), 256);

  // Example: with 5 nodes per page, remaining_items is 19 and the next cursor is i_5; the href
  // also echoes the non-default max_bytes.
  const json::Value& cont = at(first, {"continuation"});
  EXPECT_EQ(str(cont, "strategy"), "cursor_pagination");
  EXPECT_EQ(num(cont, "remaining_items"), 24 - static_cast<int64_t>(perPage));
  EXPECT_EQ(str(at(cont, {"next"}), "cursor"), "i_" + std::to_string(perPage));
  EXPECT_EQ(str(at(cont, {"next"}), "href"),
            "/api/doc-library/index-map?cursor=i_" + std::to_string(perPage) + "&max_bytes=3000");
  const json::Value& narrow = at(cont, {"narrow_by"});
  // Narrowing options come sorted: all three catalogs, groups capped at 12 so the last is g111,
  // tags capped at 16 with common first.
  EXPECT_EQ(json::writeCompact(*narrow.get("catalogs")), R"(["cat0","cat1","cat2"])");
  EXPECT_EQ(arr(narrow, "groups").size(), 12u);
  EXPECT_EQ(arr(narrow, "groups").back().asString(), "g111");
  EXPECT_EQ(arr(narrow, "tags").size(), 16u);
  EXPECT_EQ(arr(narrow, "tags").front().asString(), "common");
  EXPECT_EQ(json::writeCompact(*narrow.get("personas")), R"(["kelp-arm","kelp-desktop"])");

  // Follow the cursors to the end: every node once, in order; later pages
  // carry no curated parts and get the whole node budget.
  std::vector<std::string> seen = ids(arr(first, "nodes"));
  json::Value page = first;
  std::set<std::string> etags = {str(first, "etag")};
  // Follows each next href until a page has no continuation; each page's self must equal the href
  // that produced it.
  while (const json::Value* c = page.get("continuation")) {
    std::string href = str(at(*c, {"next"}), "href");
    page = runDoc(sb, commandFor(href));
    EXPECT_EQ(str(at(page, {"nav"}), "self"), href);
    EXPECT_TRUE(arr(page, "start_here").empty());
    EXPECT_TRUE(arr(page, "task_routes").empty());
    EXPECT_TRUE(at(page, {"concept_index"}).asObject().empty());
    EXPECT_EQ(num(at(page, {"budget"}), "returned_bytes"), compactLength(json::Value(arr(page, "nodes"))));
    EXPECT_EQ(num(at(page, {"counts"}), "returned_documents"), static_cast<int64_t>(arr(page, "nodes").size()));
    etags.insert(str(page, "etag"));
    EXPECT_LE(num(at(page, {"budget"}), "returned_bytes"), nodeBudget);
    for (const std::string& id : ids(arr(page, "nodes"))) seen.push_back(id);
    // Stops the walk if the cursors ever repeat nodes, so a bad chain cannot loop forever.
    ASSERT_LE(seen.size(), 24u);
  }
  EXPECT_EQ(seen.size(), 24u);
  // The ids are zero-padded, so sorted order across pages shows that no node was skipped, repeated
  // or reordered.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(etags.size(), 1u) << "the entity tag depends only on the matched set";
  EXPECT_FALSE(at(page, {"budget"}).isTrue("truncated"));

  // Past the end: an empty page, no continuation.
  json::Value past = runDoc(sb, {"index-map", "--cursor", "i_99"});
  EXPECT_TRUE(arr(past, "nodes").empty());
  EXPECT_EQ(past.get("continuation"), nullptr);
  // The default budget is not echoed.
  EXPECT_EQ(str(at(runDoc(sb, {"index-map", "--max-bytes", "16384", "--cursor", "i_5"}), {"nav"}), "self"),
            "/api/doc-library/index-map?cursor=i_5");
}

TEST(IndexMap, MalformedCursorFailsBeforeTheStoreIsTouched) {
  Sandbox sb;
  addDocument(sb, "a.one", "");
  // The trailing space and non-digits make the cursor malformed. The error answer points back to
  // the bare index map through action_hint.
  harness::RunResult r = sb.run({"doc", "index-map", "--cursor", "i_x "});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "{\n  \"action_hint\": {\n    \"href\": \"/api/doc-library/index-map\",\n    \"method\": \"GET\",\n"
            "    \"type\": \"lookup_index_map\"\n  },\n  \"error\": \"Invalid cursor 'i_x '. Expected "
            "i_<non-negative-integer>.\",\n  \"error_code\": \"invalid_cursor\",\n  \"ok\": false,\n"
            "  \"retryable\": false,\n  \"status\": 400\n}\n");
  // No doc-library directory was created under the data dir, so the cursor is checked before the
  // store is opened.
  EXPECT_FALSE(std::filesystem::exists(sb.dataDir() + "/doc-library"));
}

}  // namespace
