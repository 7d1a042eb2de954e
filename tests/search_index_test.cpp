// The search index against what it was built from: blobs deleted or changed
// after the index caught up, damage inside its own rows that SQLite cannot
// see, and shipped sources outside docs/library. Every answer must be the
// one the tool gives without the index.

#include <chrono>
#include <functional>
#include <filesystem>
#include <thread>

#include "disclosure_support.h"

namespace {

namespace fs = std::filesystem;
using harness::Sandbox;
using namespace disclosuretest;

const harness::Env kIndexOff{{"KELP_DERIVED_INDEX", "off"}};

json::Value search(const Sandbox& sb, std::vector<std::string> args, const harness::Env& extra = {}) {
  args.insert(args.begin(), "search");
  return runDoc(sb, args, extra);
}

std::string compact(const json::Value& v) { return json::writeCompact(v); }

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

std::string manifestPath(const Sandbox& sb, const std::string& id) {
  return sb.dataDir() + "/doc-library/manifests/" + id + ".json";
}

// The blob file of a document's primary file.
std::string primaryBlob(const Sandbox& sb, const std::string& id) {
  auto manifest = json::parse(harness::readFile(manifestPath(sb, id)));
  if (!manifest) return "";
  const json::Value& file = manifest->get("files")->asArray().at(0);
  return sb.dataDir() + "/doc-library/blobs/sha256/" + std::string(file.getString("digest")).substr(7);
}

// Each change to a blob, made once the index holds the library (settled) and
// once right after a search brought it up to date: the document's hits go.
TEST(SearchIndex, HitsOverMissingOrDamagedBlobsGo) {
  struct Case {
    std::string what;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"blob deleted", [](const std::string& blob) { fs::remove(blob); }},
      {"blob altered in place", [](const std::string& blob) {
         std::string text = harness::readFile(blob);
         text[text.size() - 2] = text[text.size() - 2] == 'x' ? 'y' : 'x';
         ASSERT_TRUE(harness::rewriteKeepingTimes(blob, text));
       }},
      {"blob replaced", [](const std::string& blob) { harness::writeFile(blob, "# Other\n\nNothing here.\n"); }},
  };
  for (bool settled : {true, false}) {
    for (const Case& c : cases) {
      Sandbox sb;
      addDocument(sb, "lib.one", "title: Walrus notes\n", "# One\n\nThe walrus sleeps on ice.\n");
      addDocument(sb, "lib.two", "title: Other notes\n", "# Two\n\nThe walrus swims.\n");
      const std::string what = c.what + (settled ? ", settled" : ", fresh");
      runDoc(sb, {"list"});
      if (settled) settle();
      ASSERT_EQ(num(search(sb, {"walrus"}), "total_hits"), 2) << what;
      ASSERT_EQ(num(search(sb, {"walrus"}), "total_hits"), 2) << what;  // from the index alone
      c.change(primaryBlob(sb, "lib.one"));
      json::Value answer = search(sb, {"walrus"});
      EXPECT_EQ(num(answer, "total_hits"), 1) << what << ": " << compact(answer);
      EXPECT_EQ(compact(answer), compact(search(sb, {"walrus"}, kIndexOff))) << what;
      EXPECT_EQ(compact(search(sb, {"walrus"})), compact(answer)) << what;
    }
  }
}

// An import of ours brings the index along, so that the next search is
// answered from it at once; a change by another program right after the
// import still shows in that search.
TEST(SearchIndex, ImportsAreSearchableAtOnceAndLaterChangesShow) {
  struct Case {
    std::string what;
    std::function<void(const Sandbox&)> change;
    int64_t hits;
  } cases[] = {
      {"nothing else", [](const Sandbox&) {}, 2},
      {"blob altered in place", [](const Sandbox& sb) {
         std::string blob = primaryBlob(sb, "lib.walrus");
         std::string text = harness::readFile(blob);
         size_t at = text.find("walrus dives");
         ASSERT_NE(at, std::string::npos);
         text.replace(at, 6, "seal  ");
         ASSERT_TRUE(harness::rewriteKeepingTimes(blob, text));
       }, 1},
      {"manifest replaced", [](const Sandbox& sb) {
         std::string path = manifestPath(sb, "lib.walrus");
         std::string text = harness::readFile(path);
         size_t at = text.find("Walrus diary");
         ASSERT_NE(at, std::string::npos);
         text.replace(at, 12, "Walrus Diary");
         harness::writeFile(path + ".new", text);
         fs::rename(path + ".new", path);
       }, 2},
      {"manifest deleted", [](const Sandbox& sb) { fs::remove(manifestPath(sb, "lib.walrus")); }, 1},
  };
  for (const Case& c : cases) {
    Sandbox sb;
    addDocument(sb, "lib.one", "title: Other notes\n", "# One\n\nThe walrus swims.\n");
    runDoc(sb, {"list"});
    settle();
    ASSERT_EQ(num(search(sb, {"walrus"}), "total_hits"), 1) << c.what;
    const std::string source = sb.root() + "/walrus.md";
    harness::writeFile(source,
                       "---\ndoc_id: lib.walrus\nversion: 1.0.0\ntitle: Walrus diary\nsummary: Notes.\ntargeting:\n"
                       "  personas: [kelp-desktop]\nguide:\n  when_to_use: Always.\n---\n# Diary\n\nThe walrus dives.\n");
    ASSERT_TRUE(runDoc(sb, {"import", source}).isTrue("ok")) << c.what;
    c.change(sb);
    json::Value answer = search(sb, {"walrus"});
    EXPECT_EQ(num(answer, "total_hits"), c.hits) << c.what << ": " << compact(answer);
    EXPECT_EQ(compact(answer), compact(search(sb, {"walrus"}, kIndexOff))) << c.what;
  }
}

// The index names the library by its manifests folder, not by each file in
// it: a manifest written over in place is seen through the documents with
// hits, whose manifests are checked one by one, and otherwise from the next
// change of the folder on.
TEST(SearchIndex, ManifestsWrittenOverInPlace) {
  struct Case {
    std::string what;
    std::string from, to;  // in the manifest of lib.walrus, which has hits
  } cases[] = {
      {"title of a document with hits", "Walrus diary", "Walrus Diary"},
      {"a document with hits yanked", "\"lifecycle_status\": \"published\"", "\"lifecycle_status\": \"yanked\""},
      {"a document with hits given to another persona", "\"kelp-desktop\"", "\"kelp-arm\""},
  };
  auto importDoc = [](const Sandbox& sb, const std::string& id, const std::string& title, const std::string& body) {
    const std::string source = sb.root() + "/" + id + ".md";
    harness::writeFile(source, "---\ndoc_id: " + id + "\nversion: 1.0.0\ntitle: " + title +
                                   "\nsummary: Notes.\ntargeting:\n  personas: [kelp-desktop]\nguide:\n"
                                   "  when_to_use: Always.\n---\n# Diary\n\n" + body + "\n");
    ASSERT_TRUE(runDoc(sb, {"import", source}).isTrue("ok")) << id;
  };
  // A library whose seeding check has settled, holding two imports, and an
  // index that holds it.
  auto library = [&](const Sandbox& sb) {
    addDocument(sb, "lib.shipped", "title: Shipped notes\n");
    runDoc(sb, {"list"});
    importDoc(sb, "lib.walrus", "Walrus diary", "The walrus dives.");
    importDoc(sb, "lib.seal", "Seal diary", "The seal swims.");
    settle();
    // The first call finds the seeding check settled, the second the index
    // behind the library named so.
    for (int i = 0; i < 2; ++i) (void)search(sb, {"walrus"});
  };
  const std::vector<std::string> query = {"walrus", "--persona", "kelp-desktop"};
  for (const Case& c : cases) {
    Sandbox sb;
    library(sb);
    ASSERT_EQ(num(search(sb, query), "total_hits"), 1) << c.what;
    const std::string path = manifestPath(sb, "lib.walrus");
    std::string text = harness::readFile(path);
    ASSERT_NE(text.find(c.from), std::string::npos) << c.what << ": " << text;
    text.replace(text.find(c.from), c.from.size(), c.to);
    ASSERT_TRUE(harness::rewriteKeepingTimes(path, text));
    json::Value answer = search(sb, query);
    EXPECT_EQ(compact(answer), compact(search(sb, query, kIndexOff))) << c.what;
  }

  // A document without hits that gains some through such an edit shows
  // once the folder changes.
  Sandbox sb;
  library(sb);
  ASSERT_EQ(num(search(sb, query), "total_hits"), 1);
  const std::string path = manifestPath(sb, "lib.seal");
  std::string text = harness::readFile(path);
  ASSERT_NE(text.find("Seal diary"), std::string::npos);
  text.replace(text.find("Seal diary"), 10, "Walrus log");
  ASSERT_TRUE(harness::rewriteKeepingTimes(path, text));
  (void)search(sb, query);
  importDoc(sb, "lib.other", "Other diary", "Nothing here.");
  json::Value answer = search(sb, query);
  EXPECT_EQ(num(answer, "total_hits"), 2) << compact(answer);
  EXPECT_EQ(compact(answer), compact(search(sb, query, kIndexOff)));
}

// Replaces every occurrence of `from` in the file by `to` (same length).
int replaceBytes(const std::string& path, const std::string& from, const std::string& to) {
  std::string bytes = harness::readFile(path);
  int n = 0;
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1), ++n)
    bytes.replace(at, from.size(), to);
  harness::writeFile(path, bytes);
  return n;
}

TEST(SearchIndex, DamagedRowsAreNotServed) {
  Sandbox sb;
  addDocument(sb, "lib.one", "title: Quokka handbook\n", "# One\n\n## Quokka Feeding\n\nLeaves and grass for the quokka.\n");
  runDoc(sb, {"list"});
  settle();
  const std::string expected = compact(search(sb, {"quokka", "grass"}));
  ASSERT_NE(expected.find("\"section_title\":\"Quokka Feeding\""), std::string::npos) << expected;
  const std::string index = sb.dataDir() + "/doc-library/index.sqlite";
  // The stored texts only: the full-text index holds its words lower-cased.
  ASSERT_GT(replaceBytes(index, "Quokka Feeding", "Quokka Feedinh"), 0);
  EXPECT_EQ(compact(search(sb, {"quokka", "grass"})), expected);
  ASSERT_GT(replaceBytes(index, "Quokka handbook", "Quokka handboo!"), 0);
  EXPECT_EQ(compact(search(sb, {"quokka", "grass"})), expected);
  EXPECT_EQ(compact(search(sb, {"quokka", "grass"}, kIndexOff)), expected);
}

// How many rows hold each word searched for is remembered between calls;
// a change to the rows that keeps their number (so that only the count of
// the word differs) must not leave the old count in the scores.
TEST(SearchIndex, RememberedWordCountsFollowTheRows) {
  struct Case {
    std::string what;
    std::function<void(Sandbox&)> change;
  } cases[] = {
      {"edited by another program",
       [](Sandbox& sb) { addDocument(sb, "lib.two", "version: 1.1.0\n", "# Two\n\nBeta gamma delta.\n"); }},
      {"imported anew", [](Sandbox& sb) {
         const std::string file = sb.root() + "/incoming/lib.two.md";
         const std::string fields =
             "version: 1.2.0\ntitle: Two\nsummary: Two.\ntargeting:\n  personas: [kelp-desktop]\n"
             "guide:\n  when_to_use: Always.\n";
         harness::writeFile(file, document("lib.two", fields, "# Two\n\nBeta gamma delta.\n"));
         json::Value imported = runDoc(sb, {"import", file, "--overwrite"});
         ASSERT_TRUE(imported.isTrue("ok")) << compact(imported);
       }},
  };
  const std::vector<std::string> query = {"beta", "gamma"};
  for (const Case& c : cases) {
    Sandbox sb;
    addDocument(sb, "lib.one", "", "# One\n\nAlpha beta gamma.\n");
    addDocument(sb, "lib.two", "", "# Two\n\nBeta delta.\n");
    runDoc(sb, {"list"});
    settle();
    const std::string before = compact(search(sb, query));
    ASSERT_EQ(compact(search(sb, query)), before) << c.what;  // with the counts remembered
    c.change(sb);
    const std::string after = compact(search(sb, query, kIndexOff));
    ASSERT_NE(after, before) << c.what;
    EXPECT_EQ(compact(search(sb, query)), after) << c.what;
    EXPECT_EQ(compact(search(sb, query)), after) << c.what;
    settle();
    EXPECT_EQ(compact(search(sb, query)), after) << c.what;
  }
}

// Equal scores rank documents by id and sections in document order, page
// after page, whether the index answers alone or not at all, and whatever
// order the documents were indexed in (the rows of later imports come last).
TEST(SearchIndex, TiesPageInDocumentOrder) {
  Sandbox sb;
  const std::string fields =
      "title: Walrus notes\nsummary: Notes.\ntargeting:\n  personas: [kelp-desktop]\nguide:\n  when_to_use: Always.\n";
  const std::string body = "# One\n\nThe walrus here.\n\n# Two\n\nThe walrus there.\n";
  for (const char* id : {"tie.c", "tie.e"}) addDocument(sb, id, fields, body);
  runDoc(sb, {"list"});
  settle();  // rows of files that have settled are kept
  ASSERT_EQ(num(search(sb, {"walrus"}), "total_hits"), 4);
  for (const std::string id : {"tie.d", "tie.a", "tie.b"}) {
    const std::string file = sb.root() + "/incoming/" + id + ".md";
    harness::writeFile(file, document(id, fields, body));
    ASSERT_TRUE(runDoc(sb, {"import", file}).isTrue("ok")) << id;
  }
  settle();
  search(sb, {"walrus"});  // the index then answers alone
  std::vector<std::string> expected;
  for (const char* id : {"tie.a", "tie.b", "tie.c", "tie.d", "tie.e"})
    for (const char* section : {"one", "two"}) expected.push_back(std::string(id) + "#" + section);
  for (const harness::Env& env : {harness::Env{}, kIndexOff}) {
    std::vector<std::string> seen;
    for (int offset = 0; offset < 12; offset += 3) {
      json::Value page = search(sb, {"walrus", "--limit", "3", "--cursor", "i_" + std::to_string(offset)}, env);
      EXPECT_EQ(num(page, "total_hits"), 10);
      for (const json::Value& h : arr(page, "hits")) seen.push_back(str(h, "doc_id") + "#" + str(h, "section_id"));
    }
    EXPECT_EQ(seen, expected) << (env.empty() ? "index" : "index off");
  }
}

// A seeded manifest edited by hand to name a source outside docs/library
// (which seeding keeps while that source exists) is pruned once the source
// goes, as it is without the index.
TEST(SearchIndex, SeededSourceOutsideTheShippedTreeIsWatched) {
  Sandbox sb;
  addDocument(sb, "lib.one", "", "# One\n\nKept.\n");
  addDocument(sb, "lib.two", "", "# Two\n\nMoved away.\n");
  runDoc(sb, {"list"});
  const std::string manifest = manifestPath(sb, "lib.two");
  ASSERT_EQ(replaceBytes(manifest, "docs/library/lib.two.md", "extra/elsewhere.md"), 1);
  sb.writeRepoFile("extra/elsewhere.md", "not shipped\n");
  fs::remove(sb.repoRoot() + "/docs/library/lib.two.md");
  settle();
  // The check runs (the shipped tree changed), keeps lib.two and is remembered.
  EXPECT_EQ(ids(arr(runDoc(sb, {"list"}), "items"), "doc_id"), (std::vector<std::string>{"lib.one", "lib.two"}));
  settle();
  EXPECT_EQ(ids(arr(runDoc(sb, {"list"}), "items"), "doc_id"), (std::vector<std::string>{"lib.one", "lib.two"}));
  fs::remove(sb.repoRoot() + "/extra/elsewhere.md");
  settle();
  EXPECT_EQ(ids(arr(runDoc(sb, {"list"}), "items"), "doc_id"), std::vector<std::string>{"lib.one"});
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_EQ(num(search(sb, {"moved"}), "total_hits"), 0);
}

}  // namespace
