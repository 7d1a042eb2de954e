// doc import-tree end to end: the four layouts of tests/fixtures/import-tree,
// a packaged manual of more than a hundred pages, syncing a changed tree,
// and refusals that leave the store as it was.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <set>
#include <sstream>

#include "harness/service.h"
#include "intake_support.h"

namespace {

namespace fs = std::filesystem;
using harness::RunResult;
using harness::Sandbox;
using harness::TempDir;
using namespace intaketest;
using storetest::filesBelow;
using storetest::libraryDir;
using storetest::manifestPath;

// Where scripts/install-deps.sh puts the packaged manual (see the fixture notes).
constexpr const char* kManualDir = "/usr/share/doc/docker-doc";

// The store's files without the derived ones (the search index, and what a
// tree import remembers of the tree: both may learn on any run).
std::map<std::string, std::string> storeFiles(const Sandbox& sb) {
  auto files = snapshot(sb.dataDir());
  std::erase_if(files, [](const auto& f) { return f.first.starts_with("doc-library/tree-sync"); });
  return files;
}

// Written in two pieces so that no file of the repository holds one.
std::string fakeAccessKey() { return std::string("AKIA") + "QWERTYUIOPASDFGH"; }

std::string fixture(std::string_view layout) {
  return harness::sourceDir() + "/tests/fixtures/import-tree/" + std::string(layout);
}

// A copy of a fixture tree in dir (the import remembers where pages came from).
std::string copyTree(const std::string& from, const std::string& dir) {
  fs::copy(from, dir, fs::copy_options::recursive);
  return dir;
}

// Runs import-tree; the exit code is checked by the caller.
RunResult importTree(const Sandbox& sb, const std::string& dir, const std::string& prefix,
                     std::vector<std::string> more = {}) {
  std::vector<std::string> args{"doc", "import-tree", dir, "--prefix", prefix};
  args.insert(args.end(), more.begin(), more.end());
  return sb.run(args);
}

json::Value manifestOf(const Sandbox& sb, const std::string& id) {
  auto v = json::parse(harness::readFile(manifestPath(sb, id)));
  return v ? *v : json::Value();
}

std::vector<std::string> relationTargets(const json::Value& manifest, std::string_view type) {
  std::vector<std::string> out;
  for (const json::Value& r : arr(at(manifest, {"guide"}), "relations"))
    if (r.getString("type") == type) out.emplace_back(r.getString("target_id"));
  return out;
}

std::map<std::string, int64_t> counts(const json::Value& answer) {
  std::map<std::string, int64_t> out;
  for (const char* k : {"added", "updated", "unchanged", "removed", "refused"}) out[k] = num(at(answer, {"counts"}), k);
  return out;
}

std::map<std::string, int64_t> expectCounts(int64_t added, int64_t updated, int64_t unchanged, int64_t removed,
                                            int64_t refused) {
  return {{"added", added}, {"updated", updated}, {"unchanged", unchanged}, {"removed", removed}, {"refused", refused}};
}

struct LayoutCase {
  std::string layout;
  std::vector<std::string> reading;  // ids after the prefix, in the tree's order
  bool chained;                      // previous/next relations along that order
  std::string question, answers;     // a search and the page whose body answers it
};

TEST(ImportTree, EachLayoutBecomesDocumentsInItsOwnOrder) {
  const std::vector<LayoutCase> cases = {
      {"plain", {"readme", "guide.configure", "guide.install"}, false, "palette colours slider", "guide.configure"},
      {"mdbook", {"src.intro", "src.soil", "src.watering", "src.summary"}, true, "how often water tomatoes",
       "src.watering"},
      {"mkdocs", {"docs.index", "docs.usage.launch", "docs.usage.landing"}, true, "when deploy parachute",
       "docs.usage.landing"},
      {"docusaurus", {"docs.intro", "docs.basics.first", "docs.basics.second"}, true, "failed message retry",
       "docs.basics.second"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.layout);
    Sandbox sb;
    TempDir trees;
    std::string dir = copyTree(fixture(c.layout), trees.sub(c.layout));
    RunResult r = importTree(sb, dir, "t");
    json::Value answer = r.json();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(str(answer, "layout"), c.layout);
    EXPECT_EQ(counts(answer), expectCounts(static_cast<int64_t>(c.reading.size()), 0, 0, 0, 0));

    // Every page is an ordinary document: outline and read answer.
    for (const std::string& id : c.reading) {
      json::Value outline = runDoc(sb, {"outline", "t." + id});
      EXPECT_TRUE(outline.isTrue("ok")) << id;
      EXPECT_FALSE(arr(outline, "sections").empty()) << id;
      json::Value manifest = manifestOf(sb, "t." + id);
      EXPECT_TRUE(str(at(manifest, {"origin"}), "imported_from").starts_with(dir + "/")) << id;
    }
    // The index page lists the reading order.
    std::string index = str(runDoc(sb, {"read", "t"}), "content");
    size_t last = 0;
    for (const std::string& id : c.reading) {
      size_t at = index.find("`t." + id + "`");
      ASSERT_NE(at, std::string::npos) << id;
      EXPECT_GT(at, last) << id << " out of order";
      last = at;
    }
    // Neighbours in the tree's order (the ordered pages, not the unlisted ones).
    json::Value second = manifestOf(sb, "t." + c.reading[1]);
    if (c.chained) {
      EXPECT_EQ(relationTargets(second, "previous"), std::vector<std::string>{"t." + c.reading[0]});
      EXPECT_EQ(relationTargets(second, "next"), std::vector<std::string>{"t." + c.reading[2]});
      EXPECT_EQ(arr(at(second, {"guide"}), "prerequisites").size(), 1u);
    } else {
      EXPECT_TRUE(relationTargets(second, "previous").empty());
    }
    // A question about a page's body finds it.
    json::Value hits = runDoc(sb, {"search", c.question, "--all"});
    ASSERT_FALSE(arr(hits, "hits").empty()) << r.out;
    EXPECT_EQ(str(arr(hits, "hits")[0], "doc_id"), "t." + c.answers);
  }
}

TEST(ImportTree, LinksBetweenPagesAndLinkedFilesTravel) {
  Sandbox sb;
  TempDir trees;
  std::string dir = copyTree(fixture("plain"), trees.sub("plain"));
  ASSERT_EQ(importTree(sb, dir, "w").code, 0);
  json::Value install = manifestOf(sb, "w.guide.install");
  // The page linked becomes a relation, and the link its outline href.
  EXPECT_EQ(relationTargets(install, "links_to"), std::vector<std::string>{"w.readme"});
  std::string text = str(runDoc(sb, {"read", "w.guide.install"}), "content");
  EXPECT_NE(text.find("](/api/doc-library/resources/w.readme/outline#widget-toolkit)"), std::string::npos) << text;
  // The image travels in the page's package under the path the link names.
  EXPECT_EQ(filePaths(install), (std::vector<std::string>{"install.md", "img/layout.png"}));
  EXPECT_NE(text.find("](img/layout.png)"), std::string::npos) << text;
  json::Value image = runDoc(sb, {"read", "w.guide.install", "--file", "img/layout.png"});
  EXPECT_EQ(str(image, "content"), "PNG-not-really\n");
  // Every link target resolves to a stored document.
  for (const std::string& target : relationTargets(manifestOf(sb, "w.readme"), "links_to"))
    EXPECT_TRUE(fs::exists(manifestPath(sb, target))) << target;
}

// Debian ships the larger pages compressed: the tree to import is a copy
// with every page as plain Markdown.
std::string unpackManual(const std::string& into) {
  for (const auto& entry : fs::recursive_directory_iterator(kManualDir)) {
    if (!entry.is_regular_file()) continue;
    std::string rel = fs::relative(entry.path(), kManualDir).string();
    if (rel.ends_with(".md")) {
      harness::writeFile(into + "/" + rel, harness::readFile(entry.path().string()));
    } else if (rel.ends_with(".md.gz")) {
      RunResult r = harness::runProgram("/bin/gzip", {"-dc", entry.path().string()}, {});
      EXPECT_EQ(r.code, 0) << rel;
      harness::writeFile(into + "/" + rel.substr(0, rel.size() - 3), r.out);
    }
  }
  return into;
}

TEST(ImportTree, APackagedManualOfMoreThanAHundredPages) {
  ASSERT_TRUE(fs::is_directory(kManualDir)) << kManualDir << " is missing: scripts/install-deps.sh installs it";
  Sandbox sb;
  TempDir trees;
  std::string dir = unpackManual(trees.sub("manual"));
  size_t pages = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) pages += entry.path().extension() == ".md";
  ASSERT_GE(pages, 100u);

  RunResult r = importTree(sb, dir, "dk");
  json::Value answer = r.json();
  ASSERT_EQ(r.code, 0) << r.out.substr(0, 4000);
  EXPECT_EQ(counts(answer), expectCounts(static_cast<int64_t>(pages), 0, 0, 0, 0));
  EXPECT_EQ(str(at(answer, {"index"}), "change"), "added");

  // Every page is listed, and every link between pages names a stored page.
  json::Value list = runDoc(sb, {"list", "--group", "dk", "--all", "--limit", "500", "--max-bytes", "1000000"});
  std::set<std::string> listed;
  for (const json::Value& item : arr(list, "items")) listed.insert(str(item, "doc_id"));
  EXPECT_EQ(listed.size(), pages + 1);
  size_t links = 0;
  for (const std::string& id : listed) {
    for (const std::string& target : relationTargets(manifestOf(sb, id), "links_to")) {
      ++links;
      EXPECT_TRUE(listed.contains(target)) << id << " -> " << target;
    }
  }
  EXPECT_GT(links, 10u) << "the manual's pages link to each other";

  json::Value hits = runDoc(sb, {"search", "checkpoint a running container to disk", "--all", "--limit", "3"});
  std::vector<std::string> top;
  for (const json::Value& h : arr(hits, "hits")) top.emplace_back(h.getString("doc_id"));
  EXPECT_NE(std::find(top.begin(), top.end(), "dk.reference.commandline.checkpoint"), top.end())
      << json::writeCompact(hits);
  json::Value outline = runDoc(sb, {"outline", "dk.reference.builder"});
  EXPECT_GT(arr(outline, "sections").size(), 10u);

  // Nothing changed: a re-run writes nothing.
  auto before = storeFiles(sb);
  RunResult again = importTree(sb, dir, "dk");
  ASSERT_EQ(again.code, 0) << again.out.substr(0, 2000);
  EXPECT_EQ(counts(again.json()), expectCounts(0, 0, static_cast<int64_t>(pages), 0, 0));
  EXPECT_EQ(str(at(again.json(), {"index"}), "change"), "unchanged");
  EXPECT_TRUE(storeFiles(sb) == before);
}

int64_t mtimeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec : -1;
}

TEST(ImportTree, ReRunSyncsExactlyWhatChanged) {
  Sandbox sb;
  TempDir trees;
  std::string dir = trees.sub("notes");
  for (int i = 0; i < 12; ++i)
    harness::writeFile(dir + "/n" + std::to_string(i) + ".md",
                       "# Note " + std::to_string(i) + "\n\nBody of note " + std::to_string(i) + ".\n");
  // A document imported by hand under another prefix, and one under the
  // same prefix from elsewhere.
  harness::writeFile(trees.sub("hand.md"), validDoc("hand.made"));
  harness::writeFile(trees.sub("same.md"), validDoc("notes.elsewhere"));
  ASSERT_EQ(runDoc(sb, {"import", trees.sub("hand.md")}).isTrue("ok"), true);
  ASSERT_EQ(runDoc(sb, {"import", trees.sub("same.md")}).isTrue("ok"), true);
  // Settled pages (older than a second) are trusted by their identities:
  // the re-runs below find the changes without reading the other pages.
  for (const auto& entry : fs::directory_iterator(dir))
    fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::minutes(1));
  ASSERT_EQ(importTree(sb, dir, "notes").code, 0);
  // The files just written are trusted by their identities once they are a
  // second old; the first re-run after that may record them so (derived
  // data only), and from then on a re-run writes nothing at all.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(importTree(sb, dir, "notes").code, 0);
  auto settled = snapshot(sb.dataDir());
  RunResult same = importTree(sb, dir, "notes");
  EXPECT_EQ(counts(same.json()), expectCounts(0, 0, 12, 0, 0)) << same.out;
  EXPECT_TRUE(snapshot(sb.dataDir()) == settled) << "nothing at all is written for an unchanged tree";
  // Another document coming into the library changes the manifests folder:
  // the pages are then proven by their own manifests, still unchanged, and
  // once the folder has settled an unchanged tree is written nothing at all.
  harness::writeFile(trees.sub("other.md"), validDoc("hand.other"));
  ASSERT_EQ(runDoc(sb, {"import", trees.sub("other.md")}).isTrue("ok"), true);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(counts(importTree(sb, dir, "notes").json()), expectCounts(0, 0, 12, 0, 0));
  settled = snapshot(sb.dataDir());
  EXPECT_EQ(counts(importTree(sb, dir, "notes").json()), expectCounts(0, 0, 12, 0, 0));
  EXPECT_TRUE(snapshot(sb.dataDir()) == settled) << "nothing is written once the folder is remembered again";

  std::map<std::string, std::pair<std::string, int64_t>> before;
  for (const std::string& f : filesBelow(libraryDir(sb) + "/manifests"))
    before[f] = {harness::readFile(f), mtimeOf(f)};

  harness::writeFile(dir + "/n3.md", "# Note 3\n\nRewritten.\n");
  harness::writeFile(dir + "/n12.md", "# Note 12\n\nNew.\n");
  fs::remove(dir + "/n7.md");
  RunResult r = importTree(sb, dir, "notes");
  json::Value answer = r.json();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(counts(answer), expectCounts(1, 1, 10, 1, 0));
  std::map<std::string, std::string> changed;
  for (const json::Value& c : arr(answer, "changes")) changed[str(c, "doc_id")] = str(c, "change");
  EXPECT_EQ(changed, (std::map<std::string, std::string>{
                         {"notes.n3", "updated"}, {"notes.n12", "added"}, {"notes.n7", "removed"}}));
  EXPECT_FALSE(fs::exists(manifestPath(sb, "notes.n7")));
  EXPECT_NE(str(runDoc(sb, {"read", "notes.n3"}), "content").find("Rewritten."), std::string::npos);

  // Everything else is byte for byte and time for time as it was; the index
  // page alone follows the changed list.
  for (const auto& [path, old] : before) {
    if (path.ends_with("/notes.n3.json") || path.ends_with("/notes.n7.json") || path.ends_with("/notes.json"))
      continue;
    EXPECT_EQ(harness::readFile(path), old.first) << path;
    EXPECT_EQ(mtimeOf(path), old.second) << path;
  }
  EXPECT_TRUE(fs::exists(manifestPath(sb, "hand.made")));
  EXPECT_TRUE(fs::exists(manifestPath(sb, "notes.elsewhere")));
}

// A re-run over the very paths of the last one trusts each page by its
// identity, and the files it carries by theirs: an edit in place to either
// is still seen, and a missing index page is made again.
TEST(ImportTree, ATrustedTreeStillSeesEditsInPlace) {
  Sandbox sb;
  TempDir trees;
  std::string dir = trees.sub("book");
  harness::writeFile(dir + "/a.md", "# A\n\nSee the figure.\n\n![figure](img/fig.png)\n");
  harness::writeFile(dir + "/img/fig.png", "PNG-one\n");
  for (const char* name : {"b", "c", "d"})
    harness::writeFile(dir + "/" + name + ".md", std::string("# ") + name + "\n\nBody of " + name + ".\n");
  // Pages and the manifests folder are trusted once a second old.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(importTree(sb, dir, "book").code, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(counts(importTree(sb, dir, "book").json()), expectCounts(0, 0, 4, 0, 0));

  struct Edit {
    std::string file, bytes, doc, shows;
  };
  for (const Edit& edit : {Edit{"c.md", "# c\n\nRewritten in place.\n", "book.c", "Rewritten in place."},
                           Edit{"img/fig.png", "PNG-two\n", "book.a", ""}}) {
    harness::writeFile(dir + "/" + edit.file, edit.bytes);
    json::Value answer = importTree(sb, dir, "book").json();
    EXPECT_EQ(counts(answer), expectCounts(0, 1, 3, 0, 0)) << edit.file;
    ASSERT_EQ(arr(answer, "changes").size(), 1u) << edit.file;
    EXPECT_EQ(str(arr(answer, "changes")[0], "doc_id"), edit.doc);
    EXPECT_EQ(str(at(answer, {"index"}), "change"), "unchanged") << "the reading order is the same";
    if (!edit.shows.empty()) {
      EXPECT_NE(str(runDoc(sb, {"read", edit.doc}), "content").find(edit.shows), std::string::npos);
    }
  }
  EXPECT_EQ(str(runDoc(sb, {"read", "book.a", "--file", "img/fig.png"}), "content"), "PNG-two\n");

  ASSERT_TRUE(runDoc(sb, {"remove", "book"}).isTrue("ok"));
  json::Value again = importTree(sb, dir, "book").json();
  EXPECT_EQ(counts(again), expectCounts(0, 0, 4, 0, 0));
  EXPECT_EQ(str(at(again, {"index"}), "change"), "added");
  std::string index = str(runDoc(sb, {"read", "book"}), "content");
  for (const char* id : {"book.a", "book.b", "book.c", "book.d"}) EXPECT_NE(index.find(id), std::string::npos) << id;
}

TEST(ImportTree, OneSecretRefusesTheWholeTreeUnlessSkipped) {
  Sandbox sb;
  TempDir trees;
  std::string dir = trees.sub("hundred");
  for (int i = 0; i < 100; ++i) {
    std::string body = "# Page " + std::to_string(i) + "\n\nPlain text.\n";
    if (i == 42) body += "aws_access_key_id = " + fakeAccessKey() + "\n";
    harness::writeFile(dir + "/p" + std::to_string(i) + ".md", body);
  }
  ASSERT_TRUE(runDoc(sb, {"list"}).isTrue("ok"));  // the store exists, seeded
  auto before = snapshot(sb.dataDir());

  for (bool dryRun : {false, true}) {
    std::vector<std::string> more;
    if (dryRun) more.push_back("--dry-run");
    RunResult r = importTree(sb, dir, "h", more);
    json::Value answer = r.json();
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(str(answer, "error_code"), "tree_refused");
    const json::Array& refused = arr(at(answer, {"details"}), "changes");
    ASSERT_EQ(refused.size(), 1u) << r.out;
    EXPECT_EQ(str(refused[0], "path"), "p42.md");
    EXPECT_EQ(str(refused[0], "code"), "security_check_failed");
    EXPECT_FALSE(str(refused[0], "reason").empty());
    EXPECT_TRUE(snapshot(sb.dataDir()) == before) << "a refused tree writes nothing";
  }

  RunResult dry = importTree(sb, dir, "h", {"--skip-refused", "--dry-run"});
  EXPECT_EQ(dry.code, 1);
  EXPECT_EQ(counts(dry.json()), expectCounts(99, 0, 0, 0, 1));
  EXPECT_TRUE(snapshot(sb.dataDir()) == before) << "a dry run writes nothing";

  RunResult r = importTree(sb, dir, "h", {"--skip-refused"});
  json::Value answer = r.json();
  EXPECT_EQ(r.code, 1) << "a skipped page is no success";
  EXPECT_FALSE(answer.isTrue("ok"));
  EXPECT_EQ(str(answer, "error_code"), "tree_partially_imported");
  EXPECT_EQ(counts(answer), expectCounts(99, 0, 0, 0, 1));
  EXPECT_TRUE(fs::exists(manifestPath(sb, "h.p41")));
  EXPECT_FALSE(fs::exists(manifestPath(sb, "h.p42")));
}

TEST(ImportTree, RefusesCollidingPathsAndBadRequests) {
  Sandbox sb;
  TempDir trees;
  std::string dir = trees.sub("clash");
  harness::writeFile(dir + "/Setup Guide.md", "# A\n\nOne.\n");
  harness::writeFile(dir + "/setup-guide.md", "# B\n\nTwo.\n");
  RunResult r = importTree(sb, dir, "c");
  EXPECT_EQ(r.code, 2);
  json::Value answer = r.json();
  const json::Array& refused = arr(at(answer, {"details"}), "changes");
  ASSERT_EQ(refused.size(), 2u) << r.out;
  for (const json::Value& item : refused) {
    EXPECT_EQ(str(item, "code"), "id_collision");
    EXPECT_NE(str(item, "reason").find("'Setup Guide.md' and 'setup-guide.md'"), std::string::npos);
  }

  struct BadCase {
    std::vector<std::string> args;
    std::string code;
  };
  const std::vector<BadCase> bad = {
      {{"doc", "import-tree", dir}, "invalid_tree_request"},
      {{"doc", "import-tree", dir, "--prefix", "-x"}, "invalid_tree_request"},
      {{"doc", "import-tree", dir, "--prefix", "x", "--version", "1.0"}, "invalid_tree_request"},
      {{"doc", "import-tree", dir, "--prefix", "x", "--persona", "nobody"}, "invalid_tree_request"},
  };
  for (const BadCase& c : bad) {
    RunResult b = sb.run(c.args);
    EXPECT_EQ(b.code, 2) << b.out;
    EXPECT_EQ(str(b.json(), "error_code"), c.code) << b.out;
  }
  RunResult missing = sb.run({"doc", "import-tree", trees.sub("nowhere"), "--prefix", "x"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(str(missing.json(), "error_code"), "invalid_import_path");
}

TEST(ImportTree, FlagsAndFrontMatterMetadata) {
  Sandbox sb;
  TempDir trees;
  std::string dir = copyTree(fixture("docusaurus"), trees.sub("d"));
  RunResult r = importTree(sb, dir, "q",
                           {"--version", "3.1.0", "--persona", "kelp-arm", "--tag", "queue", "--tag", "team",
                            "--group", "queues"});
  ASSERT_EQ(r.code, 0) << r.out;
  json::Value m = manifestOf(sb, "q.docs.basics.second");
  EXPECT_EQ(str(m, "version"), "3.1.0");
  EXPECT_EQ(str(m, "title"), "Second steps");
  EXPECT_EQ(str(m, "summary"), "Queues retry a failed message three times before parking it.");
  std::vector<std::string> tags;
  for (const json::Value& t : arr(m, "tags")) tags.emplace_back(t.asString());
  EXPECT_EQ(tags, (std::vector<std::string>{"basics", "queue", "team"}));
  EXPECT_EQ(arr(at(m, {"targeting"}), "personas").size(), 1u);
  EXPECT_EQ(arr(m, "groups")[0].asString(), "queues");
  EXPECT_EQ(str(at(m, {"origin"}), "imported_from"), dir + "/docs/basics/second.md");
  EXPECT_EQ(str(m, "source"), "imported");
  // Front matter's description is the summary; a page without a heading got its title as one.
  EXPECT_EQ(str(manifestOf(sb, "q.docs.intro"), "summary"), "A message queue for small teams.");
  EXPECT_EQ(str(runDoc(sb, {"read", "q.docs.basics.first"}), "content").find("# First steps\n"), 0u);
}

std::string postJson(const harness::ServiceProcess& svc, const std::string& target, const std::string& body) {
  return harness::rawExchange(svc.port(), "POST " + target +
                                              " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                                              "Content-Length: " +
                                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

TEST(ImportTree, TheServiceImportsATreeAsTheCommandDoes) {
  Sandbox sb;
  TempDir trees;
  std::string dir = copyTree(fixture("mkdocs"), trees.sub("m"));
  harness::ServiceProcess svc(sb.env);
  ASSERT_TRUE(svc.started()) << svc.log();
  const std::string route = "/api/doc-library/import-tree";

  std::string dry = postJson(svc, route, R"({"dir":")" + dir + R"(","prefix":"m","dry_run":true})");
  EXPECT_EQ(harness::statusOf(dry), 200) << dry;
  EXPECT_FALSE(fs::exists(manifestPath(sb, "m.docs.index")));

  std::string answer = postJson(svc, route, R"({"dir":")" + dir + R"(","prefix":"m","tags":["rockets"]})");
  ASSERT_EQ(harness::statusOf(answer), 200) << answer;
  auto body = json::parse(harness::bodyOf(answer));
  ASSERT_TRUE(body);
  EXPECT_EQ(counts(*body), expectCounts(3, 0, 0, 0, 0));
  EXPECT_EQ(str(manifestOf(sb, "m.docs.usage.launch"), "version"), "2.3.0") << "mkdocs.yml's version";
  // The command line sees the same documents, unchanged.
  RunResult again = importTree(sb, dir, "m", {"--tag", "rockets"});
  EXPECT_EQ(counts(again.json()), expectCounts(0, 0, 3, 0, 0)) << again.out;

  for (const std::string& bad : {std::string(R"({"dir":"relative/path","prefix":"m"})"),
                                 std::string(R"({"prefix":"m"})")}) {
    std::string refused = postJson(svc, route, bad);
    EXPECT_EQ(harness::statusOf(refused), 400) << refused;
  }
  harness::writeFile(dir + "/docs/leak.md", "# Leak\n\naws_access_key_id = " + fakeAccessKey() + "\n");
  std::string refused = postJson(svc, route, R"({"dir":")" + dir + R"(","prefix":"m"})");
  EXPECT_EQ(harness::statusOf(refused), 422) << refused;
  EXPECT_NE(refused.find("tree_refused"), std::string::npos);
}

// The MCP tool fills the same request from its arguments: a dry run writes
// nothing, the import answers the command's counts, a refused request is an
// error result, and the command line then finds every page unchanged.
TEST(ImportTree, TheMcpToolImportsATreeAsTheCommandDoes) {
  Sandbox sb;
  TempDir trees;
  std::string dir = copyTree(fixture("mdbook"), trees.sub("b"));
  auto call = [&](int id, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"import_tree","arguments":)" + arguments + "}}\n";
  };
  std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n" +
      call(2, R"({"dir":")" + dir + R"(","prefix":"bk","dry_run":true})") +
      call(3, R"({"dir":")" + dir + R"(","prefix":"bk","persona":"kelp-arm,kelp-desktop","tag":"soil"})") +
      call(4, R"({"dir":")" + dir + R"(","prefix":"-bad"})");
  RunResult mcp = harness::runProgram(DACE_MCP_BINARY, {"--allow-writes"}, sb.env, input);
  ASSERT_EQ(mcp.code, 0) << mcp.err;
  std::map<int64_t, json::Value> results;
  std::istringstream lines(mcp.out);
  for (std::string line; std::getline(lines, line);) {
    auto v = json::parse(line);
    ASSERT_TRUE(v) << line;
    if (const json::Value* r = v->get("result")) results[num(*v, "id")] = *r;
  }
  ASSERT_EQ(results.size(), 4u) << mcp.out;
  EXPECT_EQ(counts(*results[2].get("structuredContent")), expectCounts(4, 0, 0, 0, 0));
  EXPECT_EQ(counts(*results[3].get("structuredContent")), expectCounts(4, 0, 0, 0, 0));
  EXPECT_FALSE(results[3].isTrue("isError"));
  EXPECT_TRUE(results[4].isTrue("isError"));
  EXPECT_EQ(results[4].get("structuredContent")->getString("error_code"), "invalid_tree_request");

  RunResult again = importTree(sb, dir, "bk", {"--tag", "soil"});
  EXPECT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(counts(again.json()), expectCounts(0, 0, 4, 0, 0)) << again.out;
  EXPECT_EQ(again.err, "");
}

}  // namespace
