// doc search through the real binary: ranking and hit shape, scope and
// filters, paging by count and budget, phrases, prefixes and stemming,
// non-ASCII text, hostile queries, the derived index kept current, and
// attached mode answering locally.

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/url.h"
#include "base/utf8.h"
#include "disclosure_support.h"

namespace {

using harness::Request;
using harness::Response;
using harness::Sandbox;
using namespace disclosuretest;

const std::string kSerialBody =
    "# Serial Console\n\nHow to reach the board over its UART.\n\n"
    "## Line settings\n\nMost boards use **115200** baud, 8N1. A wrong baud rate shows garbage.\n\n"
    "## Terminal programs\n\nUse `picocom` or `screen` to open the device node.\n";

// Prepends the subcommand so each call site passes only its query words and flags; extra is handed
// on to runDoc for that one run, which is how the tests compare against KELP_DERIVED_INDEX=off.
json::Value search(const Sandbox& sb, std::vector<std::string> args, const harness::Env& extra = {}) {
  args.insert(args.begin(), "search");
  return runDoc(sb, args, extra);
}

// Flattens each hit to "doc#section" for whole-list comparisons. A missing or non-string
// section_id becomes "-", so a hit on text before the first heading, whose section_id is null,
// reads as "hw.plain#-".
std::vector<std::string> hitKeys(const json::Value& answer) {
  std::vector<std::string> out;
  for (const json::Value& h : arr(answer, "hits")) {
    const json::Value* section = h.get("section_id");
    out.push_back(str(h, "doc_id") + "#" + (section && section->isString() ? section->asString() : "-"));
  }
  return out;
}

// Linear scan of the outline's sections; the returned pointer points into outline, so it is only
// valid while that value lives, and nullptr means no section carries the id.
const json::Value* outlineSection(const json::Value& outline, std::string_view id) {
  for (const json::Value& s : arr(outline, "sections"))
    if (str(s, "section_id") == id) return &s;
  return nullptr;
}

TEST(Search, RanksSectionsAndLinksThemLikeTheOutline) {
  Sandbox sb;
  addDocument(sb, "hw.serial", "title: Serial console access\n", kSerialBody);
  addDocument(sb, "hw.network", "title: Network setup\n", "# Network\n\nThe board gets its address by DHCP.\n");
  // Each word is a separate argument; the answer's query field shows them joined by single spaces.
  json::Value answer = search(sb, {"wrong", "baud", "rate"});
  EXPECT_EQ(str(answer, "level"), "L1");
  EXPECT_EQ(str(answer, "query"), "wrong baud rate");
  EXPECT_EQ(num(answer, "total_hits"), 1);
  ASSERT_EQ(hitKeys(answer), std::vector<std::string>{"hw.serial#line-settings"});
  const json::Value& hit = arr(answer, "hits")[0];
  EXPECT_EQ(str(hit, "title"), "Serial console access");
  EXPECT_EQ(str(hit, "section_title"), "Line settings");
  EXPECT_EQ(str(hit, "snippet"), "Most boards use 115200 baud, 8N1. A wrong baud rate shows garbage.");
  EXPECT_GT(hit.get("score")->asNumber(), 0);

  // The section's href, cli_cmd and token estimate are the outline's; the
  // hit's own read starts at the paragraph holding the match.
  json::Value outline = runDoc(sb, {"outline", "hw.serial"});
  const json::Value* section = outlineSection(outline, "line-settings");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(str(hit, "section_href"), str(*section, "content_href"));
  EXPECT_EQ(str(hit, "section_cli_cmd"), str(*section, "cli_cmd"));
  // The hit carries two links: the section's, copied from the outline, and its own, which adds
  // this block cursor both to the href and as --cursor on the CLI command.
  EXPECT_EQ(str(hit, "block_cursor"), "b_18");
  EXPECT_EQ(str(hit, "href"), "/api/doc-library/resources/hw.serial/content?cursor=b_18&section=line-settings");
  EXPECT_EQ(str(hit, "cli_cmd"), str(*section, "cli_cmd") + " --cursor b_18");
  // The token estimate is the whole section's, not just the paragraph's from the cursor on.
  EXPECT_EQ(num(hit, "token_estimate"), num(*section, "token_estimate"));
  // Reading with the hit's section id must be accepted, so search ids and read ids agree.
  json::Value read = runDoc(sb, {"read", "hw.serial", "--section", "line-settings"});
  EXPECT_EQ(str(read, "section"), "line-settings");

  // "board" is in both documents; the section that says more of the query ranks first.
  answer = search(sb, {"board", "address"});
  // Network wins because its one section holds both words, while Serial's sections hold only
  // "board".
  EXPECT_EQ(hitKeys(answer).front(), "hw.network#network");
  // Three sections match: Network ("board"), the top Serial section ("the board") and Line
  // settings ("boards", stemmed to the same word); Terminal programs has neither word.
  EXPECT_EQ(num(answer, "total_hits"), 3);  // "boards" is stemmed

  // Text before the first heading is a hit without a section.
  addDocument(sb, "hw.plain", "title: Plain notes\n", "No headings here, only a note about jumpers.\n");
  answer = search(sb, {"jumpers"});
  ASSERT_EQ(arr(answer, "hits").size(), 1u);
  const json::Value& plain = arr(answer, "hits")[0];
  // section_id and section_title are present but null, not absent.
  EXPECT_TRUE(plain.get("section_id")->isNull());
  EXPECT_TRUE(plain.get("section_title")->isNull());
  EXPECT_EQ(str(plain, "href"), "/api/doc-library/resources/hw.plain/content");
  EXPECT_EQ(str(plain, "cli_cmd"), "kelpcli doc read hw.plain");
  // With no headings, the hit's estimate equals the whole document's from its outline.
  EXPECT_EQ(num(plain, "token_estimate"), num(runDoc(sb, {"outline", "hw.plain"}), "token_estimate"));
}

TEST(Search, ScopedAndFilteredLikeTheList) {
  Sandbox sb;
  const std::string body = "# Flashing\n\nFlash the image.\n";
  addDocument(sb, "arm.flash", "targeting:\n  personas: [kelp-arm]\n", body);
  addDocument(sb, "desk.flash", "kind: skill\ntags: [tools]\ntargeting:\n  personas: [kelp-desktop]\n", body);
  addDocument(sb, "old.flash", "lifecycle_status: yanked\n", body);
  // Each case is the extra flags, the environment and the expected doc ids in order. old.flash
  // never appears, so a yanked document stays out even with --all; KELP_PERSONA narrows to the
  // document targeting that persona, and --all widens back past it.
  struct Case {
    std::vector<std::string> flags;
    harness::Env env;
    std::vector<std::string> docs;
  } cases[] = {
      {{}, {}, {"arm.flash", "desk.flash"}},
      {{}, {{"KELP_PERSONA", "kelp-arm"}}, {"arm.flash"}},
      {{"--all"}, {{"KELP_PERSONA", "kelp-arm"}}, {"arm.flash", "desk.flash"}},
      {{"--kind", "skill"}, {}, {"desk.flash"}},
      {{"--tag", "tools"}, {}, {"desk.flash"}},
      {{"--source", "imported"}, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"flash"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    json::Value answer = search(sb, args, c.env);
    std::vector<std::string> docs;
    for (const json::Value& h : arr(answer, "hits")) docs.emplace_back(str(h, "doc_id"));
    EXPECT_EQ(docs, c.docs) << args[1];
    // total_hits counts only the filtered hits, so filtering comes before counting.
    EXPECT_EQ(num(answer, "total_hits"), static_cast<int64_t>(c.docs.size()));
  }
}

TEST(Search, PagesByCountAndBudget) {
  Sandbox sb;
  // Document i holds i+1 copies of "gadget", from g.100 with one to g.122 with 23, giving 23 hits
  // with distinct repetition counts.
  for (int i = 0; i < 23; ++i) {
    std::string body = "# Part\n\n";
    for (int k = 0; k <= i; ++k) body += "gadget ";
    addDocument(sb, "g." + std::to_string(100 + i), "", body + "\n");
  }
  // With 23 hits and a limit of 10, the first page holds 10 and 13 remain. Its cursor is i_10, and
  // a one-hit page below gets i_1, so the cursor's number is the count of hits already returned.
  json::Value first = search(sb, {"gadget", "--limit", "10"});
  EXPECT_EQ(num(first, "total_hits"), 23);
  EXPECT_EQ(arr(first, "hits").size(), 10u);
  const json::Value& next = at(first, {"continuation", "next"});
  EXPECT_EQ(str(next, "cursor"), "i_10");
  EXPECT_EQ(str(next, "href"), "/api/doc-library/search?cursor=i_10&limit=10&q=gadget");
  EXPECT_EQ(num(at(first, {"continuation"}), "remaining_items"), 13);
  // truncated is true while hits remain beyond this page.
  EXPECT_TRUE(at(first, {"budget"}).isTrue("truncated"));

  // Following the hrefs visits every hit once, best first.
  std::vector<std::string> seen = hitKeys(first);
  std::vector<double> scores;
  json::Value page = first;
  // Follows continuation until a page has none. The cap at 30 stops a chain that keeps repeating
  // pages; the count check below then fails instead of looping forever.
  while (const json::Value* c = page.get("continuation")) {
    Href h = splitHref(str(at(*c, {"next"}), "href"));
    EXPECT_EQ(h.path, "/api/doc-library/search");
    // The href's own q, limit and cursor are fed back as flags, so the href and the CLI must page
    // the same way.
    page = search(sb, {"--q", h.query["q"], "--limit", h.query["limit"], "--cursor", h.query["cursor"]});
    for (const std::string& k : hitKeys(page)) seen.push_back(k);
    if (seen.size() > 30) break;
  }
  EXPECT_EQ(seen.size(), 23u);
  // Exactly 23 distinct keys over 23 seen means no hit came twice and none was skipped.
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 23u);
  EXPECT_EQ(seen.front(), "g.122#part");  // the most repetitions
  // The last page, having nothing left after it, is not marked truncated.
  EXPECT_FALSE(at(page, {"budget"}).isTrue("truncated"));

  // A small budget still returns one hit, and says so.
  json::Value tight = search(sb, {"gadget", "--max-bytes", "256"});
  EXPECT_EQ(arr(tight, "hits").size(), 1u);
  EXPECT_EQ(num(at(tight, {"budget"}), "max_bytes"), 256);
  EXPECT_EQ(num(at(tight, {"budget"}), "returned_bytes"), compactLength(json::Value(arr(tight, "hits"))));
  EXPECT_EQ(str(at(tight, {"continuation", "next"}), "cursor"), "i_1");

  // A cursor past the end gives an empty page, while one that does not parse is an invalid_cursor
  // error.
  json::Value past = search(sb, {"gadget", "--cursor", "i_99"});
  EXPECT_TRUE(arr(past, "hits").empty());
  json::Value bad = search(sb, {"gadget", "--cursor", "x"});
  EXPECT_EQ(str(bad, "error_code"), "invalid_cursor");
}

TEST(Search, PhrasesPrefixesStemsAndNonAscii) {
  Sandbox sb;
  addDocument(sb, "dt.overlay", "title: Overlays\n", "# Overlays\n\nApply a device tree overlay at boot.\n");
  addDocument(sb, "dt.other", "title: Other\n",
              "# Other\n\nThe tree in the yard; a device on the desk.\n\n## Größe prüfen\n\nDie Größe der Datei.\n");
  // A quoted phrase needs its words adjacent. dt.other has "device" and "tree" but apart, so only
  // the overlay matches the phrase, while unquoted both match. "overl" finds nothing, because only
  // a trailing * makes a prefix.
  struct Case {
    std::string query;
    std::vector<std::string> hits;
  } cases[] = {
      {"\"device tree\"", {"dt.overlay#overlays"}},
      {"device tree", {"dt.overlay#overlays", "dt.other#other"}},
      {"overl*", {"dt.overlay#overlays"}},
      {"overl", {}},
      {"applying overlays", {"dt.overlay#overlays"}},  // English stems
      {"GRÖSSE", {}},
      {"GRÖẞE", {"dt.other#größe-prüfen"}},  // capital sharp s folds
      {"größe", {"dt.other#größe-prüfen"}},
      {"GROSSE prufen", {"dt.other#größe-prüfen"}},  // diacritics and case folded
      {"zebra", {}},
      // A * inside quotes ends a prefix term; the words after it go on.
      {"\"device tree* overlay\"", {"dt.overlay#overlays"}},
      {"\"overlay* board\"", {"dt.overlay#overlays"}},
      {"\"tree in* yard\"", {"dt.other#other"}},
  };
  for (const Case& c : cases) {
    json::Value answer = search(sb, {c.query});
    EXPECT_EQ(hitKeys(answer), c.hits) << c.query;
    // When every hit fits on one page there is no continuation at all.
    EXPECT_EQ(answer.get("continuation"), nullptr);
  }
  // The section id's UTF-8 bytes appear percent-encoded in the href's query.
  json::Value umlaut = search(sb, {"prüfen"});
  EXPECT_EQ(str(arr(umlaut, "hits")[0], "href"),
            "/api/doc-library/resources/dt.other/content?section=gr%C3%B6%C3%9Fe-pr%C3%BCfen");
}

// Words inside runs of Chinese, Japanese and Korean; snippets bounded in
// bytes whatever the length of a word.
TEST(Search, CjkWordsAndBoundedSnippets) {
  // han is 2500 copies of a two-character word, about 15000 bytes of UTF-8, and blob is 2500
  // copies of an 8-byte ASCII run, 20000 bytes with no break. Both test that snippets stay bounded
  // when a single word is huge.
  Sandbox sb;
  std::string han, blob;
  for (int i = 0; i < 2500; ++i) han += "数据";
  for (int i = 0; i < 2500; ++i) blob += "QmFzZTY0";
  addDocument(sb, "zh.doc", "title: Board notes\n",
              "# Overview\n\n本文档说明如何使用USB接口连接开发板。\n\n## Log\n\n日志" + han + "结束\n");
  addDocument(sb, "ja.doc", "title: Settings\n", "# Settings\n\nボードの設定方法を説明します。\n");
  addDocument(sb, "ko.doc", "title: Korean\n", "# Read\n\n한국어 문서를 읽습니다.\n");
  addDocument(sb, "blob.doc", "title: Encoded\n", "# Blob\n\nThe keyword " + blob + " and more.\n");
  struct Case {
    std::string query;
    std::vector<std::string> hits;
  } cases[] = {
      {"说明", {"zh.doc#overview"}},
      {"开发板", {"zh.doc#overview"}},
      {"USB接口", {"zh.doc#overview"}},
      {"usb", {"zh.doc#overview"}},
      {"说明书", {}},
      {"設定方法", {"ja.doc#settings"}},
      {"문서", {"ko.doc#read"}},
      {"数据", {"zh.doc#log"}},
      {"keyword", {"blob.doc#blob"}},
  };
  for (const Case& c : cases) {
    json::Value answer = search(sb, {c.query, "--max-bytes", "256"});
    EXPECT_EQ(hitKeys(answer), c.hits) << c.query;
    for (const json::Value& h : arr(answer, "hits")) {
      const std::string snippet = str(h, "snippet");
      // The snippet stays within 300 bytes against a 15000 or 20000 byte word, and must still be
      // valid UTF-8, so it is cut only between whole characters.
      EXPECT_LE(snippet.size(), 300u) << c.query;
      EXPECT_TRUE(utf8::isValid(snippet)) << c.query;
    }
    EXPECT_LT(json::writeCompact(answer).size(), 2000u) << c.query;
    // Searching with the derived index off must give a byte-identical answer.
    EXPECT_EQ(json::writeCompact(answer),
              json::writeCompact(search(sb, {c.query, "--max-bytes", "256"}, {{"KELP_DERIVED_INDEX", "off"}})))
        << c.query;
  }
  // Snippets show the text as written, around the match.
  json::Value zh = search(sb, {"说明"}), encoded = search(sb, {"keyword"});
  ASSERT_EQ(arr(zh, "hits").size(), 1u);
  ASSERT_EQ(arr(encoded, "hits").size(), 1u);
  EXPECT_EQ(str(arr(zh, "hits")[0], "snippet"), "本文档说明如何使用USB接口连接开发板。");
  EXPECT_TRUE(str(arr(encoded, "hits")[0], "snippet").starts_with("The keyword QmFzZTY0"));
}

TEST(Search, HostileAndBlankQueries) {
  Sandbox sb;
  addDocument(sb, "x.doc", "", "# Title\n\nDROP TABLE and NEAR words in the text.\n");
  // Operator words, column prefixes, braces, carets, quotes and stars, SQL-like text, control
  // bytes, 100000 letters, 10000 quote and star characters, and invalid UTF-8. Each must still get
  // an ok answer.
  const std::string hostile[] = {
      "\"",         "*",           "\"\"*",       "AND OR NOT",        "NEAR(a b, 2)",   "col:x",
      "{a b} : c",  "^x",          "a\"b\"c*d",   "'; DROP TABLE search_docs; --",       "x\x01\x02y",
      std::string(100000, 'a'),    std::string(5000, '"') + std::string(5000, '*'), "\xff\xfe\xc3",
  };
  for (const std::string& q : hostile) {
    json::Value answer = search(sb, {q});
    EXPECT_TRUE(answer.isTrue("ok")) << q.substr(0, 40) << json::writeCompact(answer);
  }
  // The SQL-looking query is searched as plain words, and "DROP TABLE" in the document's text
  // makes it a hit.
  EXPECT_EQ(hitKeys(search(sb, {"'; DROP TABLE search_docs; --"})), std::vector<std::string>{"x.doc#title"});
  EXPECT_EQ(num(search(sb, {"title"}), "total_hits"), 1);  // the index survived

  // No words, only spaces, and an empty word with a tab all give empty_query with status 400.
  for (const std::vector<std::string>& blank : {std::vector<std::string>{}, {"  "}, {"", "\t"}}) {
    json::Value answer = search(sb, blank);
    EXPECT_EQ(str(answer, "error_code"), "empty_query");
    EXPECT_EQ(num(answer, "status"), 400);
  }
}

TEST(Search, IndexFollowsTheLibraryAndNeverChangesTheAnswer) {
  Sandbox sb;
  addDocument(sb, "lib.one", "", "# One\n\nAlpha beta gamma.\n");
  addDocument(sb, "lib.two", "", "# Two\n\nBeta delta.\n");
  const std::vector<std::string> query = {"beta", "gamma"};
  // The reference answer is taken before anything is done to the index file; every later search
  // must reproduce it byte for byte.
  const std::string expected = json::writeCompact(search(sb, query));
  const std::string index = sb.dataDir() + "/doc-library/index.sqlite";
  ASSERT_TRUE(std::filesystem::exists(index));
  EXPECT_EQ(json::writeCompact(search(sb, query)), expected);
  EXPECT_EQ(json::writeCompact(search(sb, query, {{"KELP_DERIVED_INDEX", "off"}})), expected);
  // Deleting the index, then replacing it with 8192 bytes of junk, must change nothing in the
  // answer.
  std::filesystem::remove(index);
  EXPECT_EQ(json::writeCompact(search(sb, query)), expected);
  harness::writeFile(index, std::string(8192, 'x'));
  EXPECT_EQ(json::writeCompact(search(sb, query)), expected);

  // An import, an edit and a removal show at once.
  harness::writeFile(sb.root() + "/new.md",
                     "---\ndoc_id: lib.new\nversion: 1.0.0\ntitle: New\nsummary: New.\ntargeting:\n"
                     "  personas: [kelp-desktop]\nguide:\n  when_to_use: Always.\n---\n# New\n\nEpsilon gamma.\n");
  // An import of a file with its own front matter must be searchable at once.
  EXPECT_TRUE(runDoc(sb, {"import", sb.root() + "/new.md"}).isTrue("ok"));
  EXPECT_EQ(hitKeys(search(sb, {"epsilon"})), std::vector<std::string>{"lib.new#new"});
  // Adding lib.two again at a new version replaces its text, so "delta" from the old body stops
  // matching.
  addDocument(sb, "lib.two", "version: 1.1.0\n", "# Two\n\nZeta only.\n");
  EXPECT_EQ(hitKeys(search(sb, {"zeta"})), std::vector<std::string>{"lib.two#two"});
  EXPECT_EQ(num(search(sb, {"delta"}), "total_hits"), 0);
  EXPECT_TRUE(runDoc(sb, {"remove", "lib.new"}).isTrue("ok"));
  EXPECT_EQ(num(search(sb, {"epsilon"}), "total_hits"), 0);
  // After import, edit and removal, the index and the index-off path must still agree.
  EXPECT_EQ(json::writeCompact(search(sb, {"gamma", "zeta"})),
            json::writeCompact(search(sb, {"gamma", "zeta"}, {{"KELP_DERIVED_INDEX", "off"}})));
}

// A query is read up to a bound: the answer echoes what was read, and its
// hrefs repeat it, so that a long text costs no more than that.
TEST(Search, EchoesTheQueryAsRead) {
  Sandbox sb;
  for (int i = 0; i < 3; ++i) addDocument(sb, "g." + std::to_string(i), "", "# Part\n\nA gadget here.\n");
  std::string query = "gadget";
  while (query.size() < 62000) query += " filler";
  json::Value first = search(sb, {query, "--limit", "1", "--max-bytes", "256"});
  const std::string echoed = str(first, "query");
  EXPECT_TRUE(echoed.starts_with("gadget filler")) << echoed.substr(0, 40);
  EXPECT_LE(echoed.size(), 2048u);
  // The echo is a prefix of the sent text, cut rather than rewritten.
  EXPECT_TRUE(query.starts_with(echoed));
  EXPECT_LT(json::writeCompact(first).size(), 8000u);
  // The self link is built from the echo, so its length is bounded too.
  EXPECT_EQ(str(at(first, {"nav"}), "self"), "/api/doc-library/search?max_bytes=256&q=" + url::escapeQueryComponent(echoed))
      << str(at(first, {"nav"}), "self").substr(0, 80);

  // The next page through the href is the next page of the whole text.
  Href next = splitHref(str(at(first, {"continuation", "next"}), "href"));
  json::Value second = search(sb, {"--q", next.query["q"], "--limit", next.query["limit"], "--cursor",
                                   next.query["cursor"], "--max-bytes", next.query["max_bytes"]});
  // Paging from the cut echo must give the same second hit as paging with the whole text.
  EXPECT_EQ(hitKeys(second), hitKeys(search(sb, {query, "--limit", "1", "--cursor", "i_1", "--max-bytes", "256"})));
  EXPECT_EQ(hitKeys(second), std::vector<std::string>{"g.1#part"});
  EXPECT_EQ(str(second, "query"), echoed);
}

// Once the library has settled, a search finds the index holding it and
// answers without loading the manifests; a manifest edited by hand right
// after must still show in the next answer, in its text as in its filters.
TEST(Search, ManifestEditedInPlaceAfterTheIndexCaughtUp) {
  Sandbox sb;
  addDocument(sb, "lib.one", "title: First notes\ntags: [alpha]\n", "# One\n\nCommon words here.\n");
  addDocument(sb, "lib.two", "title: Second notes\n", "# Two\n\nCommon words too.\n");
  const std::string manifest = sb.dataDir() + "/doc-library/manifests/lib.one.json";
  struct Case {
    std::string what, from, to;
    std::vector<std::string> query;
    std::vector<std::string> hits;  // before the edit, then after it
    std::vector<std::string> after;
    std::string title;  // of the first hit after the edit
  } cases[] = {
      {"title", "\"First notes\"", "\"Zebra notes\"", {"zebra"}, {}, {"lib.one#one"}, "Zebra notes"},
      {"tag", "\"alpha\"", "\"omega\"", {"common", "--tag", "omega"}, {}, {"lib.one#one"}, "Zebra notes"},
      {"lifecycle", "\"published\"", "\"yanked\"", {"common"}, {"lib.one#one", "lib.two#two"}, {"lib.two#two"},
       "Second notes"},
  };
  // The cases run in order and share one manifest. The tag case expects the title "Zebra notes"
  // only because the title case already renamed lib.one, and the lifecycle case then yanks it out
  // of the default scope.
  runDoc(sb, {"list"});
  for (const Case& c : cases) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the library settles
    EXPECT_EQ(hitKeys(search(sb, c.query)), c.hits) << c.what;
    EXPECT_EQ(hitKeys(search(sb, c.query)), c.hits) << c.what;  // answered from the index alone
    std::string text = harness::readFile(manifest);
    size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what << ": " << text;
    // The edit goes through rewriteKeepingTimes, and the very next search must still reflect it.
    ASSERT_TRUE(harness::rewriteKeepingTimes(manifest, text.replace(at, c.from.size(), c.to)));
    json::Value answer = search(sb, c.query);
    ASSERT_EQ(hitKeys(answer), c.after) << c.what;
    EXPECT_EQ(str(arr(answer, "hits")[0], "title"), c.title) << c.what;
    EXPECT_EQ(json::writeCompact(answer),
              json::writeCompact(search(sb, c.query, {{"KELP_DERIVED_INDEX", "off"}}))) << c.what;
  }
}

// Processes that find the index out of date at the same moment: one updates
// it, the others wait or answer from memory; all answer alike.
TEST(Search, ConcurrentCallsAgree) {
  Sandbox sb;
  for (int i = 0; i < 40; ++i)
    addDocument(sb, "c." + std::to_string(100 + i), "", "# Part\n\nShared words and item" + std::to_string(i) + ".\n");
  // The reference answer is taken before c.new is added, so it is out of date when the four
  // processes start.
  const std::string expected = json::writeCompact(search(sb, {"shared", "item7"}));
  addDocument(sb, "c.new", "", "# New\n\nShared words, item7 again.\n");
  std::vector<std::string> outs(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < outs.size(); ++i)
    threads.emplace_back([&, i] { outs[i] = sb.run({"doc", "search", "shared", "item7"}).out; });
  for (std::thread& t : threads) t.join();
  const std::string after = json::writeCompact(search(sb, {"shared", "item7"}, {{"KELP_DERIVED_INDEX", "off"}}));
  // Adding c.new changed the answer, so agreeing with after proves each process saw the new
  // document.
  EXPECT_NE(after, expected);
  for (const std::string& out : outs) {
    auto value = json::parse(out);
    ASSERT_TRUE(value) << out;
    EXPECT_EQ(json::writeCompact(*value), after);
  }
}

TEST(Search, AttachedModeAnswersLocally) {
  Sandbox sb;
  addDocument(sb, "lib.one", "", "# One\n\nAlpha.\n");
  harness::LoopbackServer server(
      [](const Request&) { return Response{200, R"({"ok":true,"from_backend":true})"}; });
  json::Value answer = search(sb, {"alpha"}, {{"KELP_DOC_LIB_URL", server.url() + "/api/doc-library"}});
  EXPECT_EQ(hitKeys(answer), std::vector<std::string>{"lib.one#one"});
  EXPECT_EQ(answer.get("from_backend"), nullptr);
  // No request the server saw may target search, even though other calls may reach it.
  for (const Request& r : server.requests()) EXPECT_EQ(r.target.find("search"), std::string::npos) << r.target;
}

}  // namespace
