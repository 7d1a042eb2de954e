// Recommendations through the real binary: weights, gates, reasons, order,
// updates, drafts, limits and the context from flags or standard input.
#include "disclosure_support.h"

namespace {

using harness::Sandbox;
using namespace disclosuretest;

// Runs "doc recommend --stdin" with the context as JSON on standard input. Extra flags go after
// --stdin, but the binary ignores them in this mode (see the last lines of the updates test).
// runDoc adds the "doc" group and checks that the exit code follows "ok".
json::Value recommendStdin(const Sandbox& sb, const std::string& context, std::vector<std::string> flags = {}) {
  std::vector<std::string> args = {"recommend", "--stdin"};
  args.insert(args.end(), flags.begin(), flags.end());
  return runDoc(sb, args, {}, context);
}

// id -> score of the recommendations, in answer order.
std::vector<std::pair<std::string, int64_t>> scores(const json::Value& answer) {
  // A missing score reads as -1 through num, so a malformed item shows up as a visible mismatch in
  // the compared list.
  std::vector<std::pair<std::string, int64_t>> out;
  for (const json::Value& item : arr(answer, "recommendations")) out.emplace_back(str(item, "id"), num(item, "score"));
  return out;
}

using Scores = std::vector<std::pair<std::string, int64_t>>;

TEST(Recommend, BoardTypeStackAndBadgeReasonsInOrder) {
  Sandbox sb;
  addDocument(sb, "board.manual",
              "badges: [vendor_certified]\ntargeting:\n  personas: [kelp-arm]\n  project_types: [arm-embedded-app]\n"
              "  boards: [phyboard-am64x]\n  stacks: [rust-embedded]\n");
  addDocument(sb, "other.board", "targeting:\n  personas: [kelp-arm]\n  boards: [other-board]\n");
  addDocument(sb, "hw.board",
              "badges: [none]\ntargeting:\n  personas: [kelp-arm]\n  boards: [other-board]\n"
              "  hardware_signals:\n    dt_compatible: [\"Vendor,AM64\"]\n");
  addDocument(sb, "desk.doc", "targeting:\n  personas: [kelp-desktop]\n");
  // "Rust" reaches the document's rust-embedded stack. The detected dt_compatible "vendor,am64"
  // matches hw.board's "Vendor,AM64" regardless of case, even though hw.board's board differs.
  json::Value r = recommendStdin(sb, R"({"persona": "kelp-arm", "board_id": "phyboard-am64x",
      "project_type": "arm-embedded-app", "stacks": ["Rust"], "detected_hardware": [{"dt_compatible": "vendor,am64"}]})");
  EXPECT_EQ(str(r, "persona"), "kelp-arm");
  // board.manual's 185 is the sum of its board, project-type-with-stack and vendor badge matches;
  // its reasons follow in that order. hw.board's 120 comes from the hardware signal alone.
  // other.board misses on board, and with signals present its badge cannot score alone. desk.doc
  // has the other persona.
  EXPECT_EQ(scores(r), (Scores{{"board.manual", 185}, {"hw.board", 120}}));
  const json::Value& top = arr(r, "recommendations")[0];
  EXPECT_EQ(json::writeCompact(*top.get("reasons")),
            R"j(["Matches project target board (phyboard-am64x)","Matches arm-embedded-app + stack (rust-embedded)","Vendor Certified"])j");
  // Runs the binary without runDoc to see the raw pretty print: six-space indentation, and item
  // members in the order id, doc_id, title, so those members are not sorted alphabetically.
  harness::RunResult raw = sb.run({"doc", "recommend", "--stdin"}, {}, R"({"persona":"kelp-arm","board_id":"phyboard-am64x"})");
  EXPECT_NE(raw.out.find("      \"id\": \"board.manual\",\n      \"doc_id\": \"board.manual\",\n      \"title\": "),
            std::string::npos)
      << raw.out;
  // The hrefs are built from the document id, and a document written under docs/library reports
  // source "bundled".
  EXPECT_NE(raw.out.find("      \"source\": \"bundled\",\n      \"outline_href\": \"/api/doc-library/resources/board.manual/outline\",\n"
                         "      \"manifest_href\": \"/api/doc-library/resources/board.manual/manifest\"\n"),
            std::string::npos);
  // Hardware signals count for kelp-arm only.
  json::Value desk = recommendStdin(sb, R"({"persona": "kelp-desktop", "detected_hardware": [{"dt_compatible": "vendor,am64"}]})");
  // The list is empty: the hardware entry neither scores for desk.doc nor lets its badge-free
  // default count on its own.
  EXPECT_EQ(scores(desk), (Scores{}));
}

TEST(Recommend, WeightsAndGates) {
  Sandbox sb;
  addDocument(sb, "a.soc", "badges: [none]\ntargeting:\n  personas: [kelp-arm]\n  soc_families: [AM64x]\n");
  addDocument(sb, "b.types", "badges: [none]\ntargeting:\n  personas: [kelp-arm]\n  project_types: [arm-embedded-app, bsp-driver-dts]\n");
  addDocument(sb, "c.type", "badges: [none]\ntargeting:\n  personas: [kelp-arm]\n  project_types: [arm-embedded-app]\n");
  addDocument(sb, "d.stacks", "badges: [none]\ntargeting:\n  personas: [kelp-arm]\n  stacks: [react-native, go]\n");
  addDocument(sb, "e.stack", "badges: [none]\ntargeting:\n  personas: [kelp-arm]\n  stacks: [reactive]\n");
  addDocument(sb, "f.module", "badges: [none]\ntargeting:\n  personas: [kelp-arm]\n  modules: [LEDs, gpio]\n");
  addDocument(sb, "g.badges", "badges: [kelp_verified, admin_certified]\ntargeting:\n  personas: [kelp-arm]\n");
  addDocument(sb, "h.other-type", "badges: [none]\ntargeting:\n  personas: [kelp-arm]\n  project_types: [desktop-app]\n  soc_families: [am64x]\n");
  addDocument(sb, "i.verified", "targeting:\n  personas: [kelp-arm]\n");
  // a.soc matches "am64X" to AM64x regardless of case, for 50. c.type's only project type matches,
  // for 35, while b.types, which lists a second type too, gets 20. "React" reaches react-native
  // but not e.stack's "reactive". "leds" matches f.module's LEDs, for 20. h.other-type is absent
  // although its SoC matches, because its project type differs from the context's.
  json::Value r = recommendStdin(sb, R"({"persona": "kelp-arm", "soc_family": "am64X", "project_type": "arm-embedded-app",
      "stacks": ["React", "GO"], "modules": ["leds"], "limit": 1000})");
  // Sorted by score, then by id. Badges count only for documents that
  // scored already, since the context has signals.
  EXPECT_EQ(scores(r), (Scores{{"a.soc", 50}, {"c.type", 35}, {"d.stacks", 35}, {"b.types", 20}, {"f.module", 20}}));
  const json::Array& items = arr(r, "recommendations");
  // The SoC reason quotes the context's spelling. The stack reason lists all of the document's
  // stacks. The module reason names only the matched module, in the document's spelling.
  EXPECT_EQ(json::writeCompact(*items[0].get("reasons")), R"j(["Matches SoC family (am64X)"])j");
  EXPECT_EQ(json::writeCompact(*items[2].get("reasons")), R"j(["Matches tech stack (react-native, go)"])j");
  EXPECT_EQ(json::writeCompact(*items[4].get("reasons")), R"j(["Matches active module (LEDs)"])j");

  // With only a persona, only badges count: admin wins over verified.
  json::Value bare = recommendStdin(sb, R"({"persona": "kelp-arm"})");
  // i.verified has no badges line and still scores 15, the same default ContextFromFlags shows as
  // "Dace Verified". g.badges gets 20 and a single reason from its admin badge. Documents with
  // badges [none] score nothing here and are dropped.
  EXPECT_EQ(scores(bare), (Scores{{"g.badges", 20}, {"i.verified", 15}}));
  EXPECT_EQ(json::writeCompact(*arr(bare, "recommendations")[0].get("reasons")), R"j(["Admin Certified"])j");
}

TEST(Recommend, InstalledCompanionsUpdatesDraftsAndLimits) {
  Sandbox sb;
  addDocument(sb, "base.doc",
              "version: 1.2.0\ntargeting:\n  personas: [kelp-desktop]\nguide:\n  prerequisites: [pre.doc]\n"
              "  relations:\n    - target_id: rel.doc\n");
  addDocument(sb, "same.doc", "version: 2.0.0\ntargeting:\n  personas: [kelp-desktop]\n");
  addDocument(sb, "pre.doc", "badges: [none]\ntargeting:\n  personas: [kelp-desktop]\n");
  addDocument(sb, "rel.doc", "badges: [none]\ntargeting:\n  personas: [kelp-desktop]\n");
  addDocument(sb, "old.doc", "version: 3.0.0\nlifecycle_status: deprecated\ntargeting:\n  personas: [kelp-desktop]\n");
  addDocument(sb, "gone.doc", "version: 3.0.0\nlifecycle_status: yanked\ntargeting:\n  personas: [kelp-desktop]\n");
  addDocument(sb, "draft.doc", "lifecycle_status: draft\nbadges: [vendor_certified]\ntargeting:\n  personas: [kelp-desktop]\n");
  const std::string installed =
      R"("installed": [{"doc_id": "base.doc", "version": "1.0.0"}, {"doc_id": "same.doc", "version": "2.0.0"},
                       {"doc_id": "old.doc", "version": "1.0.0"}, {"doc_id": "gone.doc"}, {"doc_id": ""}])";
  // The four installed documents are not recommended. pre.doc and rel.doc, base.doc's prerequisite
  // and relation target, score 25 each despite badges [none]. The entry with an empty doc_id does
  // not make the command fail.
  json::Value r = recommendStdin(sb, R"({"persona": "kelp-desktop", )" + installed + "}");
  EXPECT_EQ(scores(r), (Scores{{"pre.doc", 25}, {"rel.doc", 25}}));
  EXPECT_EQ(json::writeCompact(*arr(r, "recommendations")[0].get("reasons")),
            R"j(["Prerequisite or companion of an installed document"])j");
  // Only base.doc is listed: installed 1.0.0 is below its 1.2.0. same.doc is already at 2.0.0.
  // Deprecated old.doc and yanked gone.doc are not listed although their 3.0.0 is newer.
  EXPECT_EQ(json::writeCompact(*r.get("updates_available")),
            R"([{"doc_id":"base.doc","installed_version":"1.0.0","latest_version":"1.2.0","outline_href":"/api/doc-library/resources/base.doc/outline"}])");

  // An installed document without a version compares as 0.0.0.
  json::Value unversioned = recommendStdin(sb, R"({"persona": "kelp-desktop", "installed": [{"doc_id": "same.doc"}]})");
  // So same.doc's 2.0.0 counts as an update from the missing version.
  EXPECT_EQ(str(arr(unversioned, "updates_available")[0], "installed_version"), "0.0.0");

  // With nothing installed the context has no signals, so badges alone rank. draft.doc's vendor
  // badge gives 25, above the 15 of unbadged documents, and limit 1 keeps only it.
  json::Value drafts = recommendStdin(sb, R"({"persona": "kelp-desktop", "include_drafts": true, "limit": 1})");
  EXPECT_EQ(scores(drafts), (Scores{{"draft.doc", 25}}));
  // Flags do not apply to a context read from standard input.
  json::Value flagsIgnored = recommendStdin(sb, R"({"persona": "kelp-desktop"})", {"--include-drafts", "--limit", "1"});
  // Only the unbadged base.doc and same.doc score 15, tied and ordered by id. The deprecated and
  // yanked documents, though also unbadged, do not appear.
  EXPECT_EQ(scores(flagsIgnored), (Scores{{"base.doc", 15}, {"same.doc", 15}}));
}

TEST(Recommend, LimitDefaultsTo20) {
  Sandbox sb;
  // Empty extra lines mean no targeting, so each of the 25 documents is a candidate under
  // kelp-arm.
  for (int i = 0; i < 25; ++i) addDocument(sb, "doc." + std::to_string(100 + i), "");
  EXPECT_EQ(arr(recommendStdin(sb, R"({"persona": "kelp-arm"})"), "recommendations").size(), 20u);
  // A limit of 0 falls back to 20 instead of giving an empty list.
  EXPECT_EQ(arr(recommendStdin(sb, R"({"persona": "kelp-arm", "limit": 0})"), "recommendations").size(), 20u);
  EXPECT_EQ(arr(recommendStdin(sb, R"({"persona": "kelp-arm", "limit": 1000})"), "recommendations").size(), 25u);
}

TEST(Recommend, ContextFromFlagsAndEnvironment) {
  Sandbox sb;
  addDocument(sb, "arm.doc", "badges: [none]\ntargeting:\n  personas: [kelp-arm]\n  soc_families: [am64x]\n  boards: [b1]\n");
  addDocument(sb, "desk.doc", "targeting:\n  personas: [kelp-desktop]\n");
  addDocument(sb, "draft.doc", "lifecycle_status: draft\nbadges: [admin_certified]\ntargeting:\n  personas: [kelp-desktop]\n");
  // No persona anywhere: kelp-desktop.
  json::Value byDefault = runDoc(sb, {"recommend"});
  EXPECT_EQ(str(byDefault, "persona"), "kelp-desktop");
  EXPECT_EQ(scores(byDefault), (Scores{{"desk.doc", 15}}));
  EXPECT_EQ(json::writeCompact(*arr(byDefault, "recommendations")[0].get("reasons")), R"j(["Dace Verified"])j");
  // With drafts allowed, the admin-badged draft (20) outranks desk.doc (15), and limit 1 then
  // keeps only the draft.
  EXPECT_EQ(scores(runDoc(sb, {"recommend", "--include-drafts"})), (Scores{{"draft.doc", 20}, {"desk.doc", 15}}));
  EXPECT_EQ(scores(runDoc(sb, {"recommend", "--include-drafts", "--limit", "1"})), (Scores{{"draft.doc", 20}}));
  // Persona and board come from the environment and the SoC family from a flag, matched regardless
  // of case: 50 for the SoC, as a.soc showed, plus 100 for board b1 gives 150.
  json::Value arm = runDoc(sb, {"recommend", "--soc-family", "AM64X"}, {{"KELP_PERSONA", "kelp-arm"}, {"KELP_BOARD_ID", "b1"}});
  EXPECT_EQ(scores(arm), (Scores{{"arm.doc", 150}}));
}

TEST(Recommend, Errors) {
  Sandbox sb;
  // The persona is not trimmed, so a trailing space fails with exit code 1. The body carries
  // status 400 and prints its members alphabetically.
  harness::RunResult persona = sb.run({"doc", "recommend", "--stdin"}, {}, R"({"persona": "kelp-arm "})");
  EXPECT_EQ(persona.code, 1);
  EXPECT_EQ(persona.out,
            "{\n  \"error\": \"Invalid persona 'kelp-arm '. Expected 'kelp-arm' or 'kelp-desktop'.\",\n"
            "  \"error_code\": \"invalid_persona\",\n  \"ok\": false,\n  \"retryable\": false,\n  \"status\": 400\n}\n");
  // An invalid persona read from the environment fails the same way.
  EXPECT_EQ(str(runDoc(sb, {"recommend"}, {{"KELP_PERSONA", "robot"}}), "error_code"), "invalid_persona");
  // Empty input, a truncated object, a top-level array and a string where the stacks array belongs
  // all fail as invalid_json.
  for (const char* input : {"", "{", "[1]", R"({"stacks": "rust"})"}) {
    json::Value e = recommendStdin(sb, input);
    EXPECT_EQ(str(e, "error_code"), "invalid_json") << input;
    EXPECT_EQ(num(e, "status"), 400);
    EXPECT_FALSE(str(e, "error").empty());
  }
}

}  // namespace
