// The derived index must never change an answer. Each case settles the
// store (so that the index would let a call skip the seeding check), changes
// the library behind its back, and then runs every read view with the index
// and without it (KELP_DERIVED_INDEX=off): the outputs must match byte for
// byte. The index map shows every manifest and its version; the read goes
// through the single-document lookup.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "harness/harness.h"

namespace {

using harness::Env;
using harness::Sandbox;

std::string doc(std::string_view id, std::string_view version, std::string_view body = "") {
  return "---\ndoc_id: " + std::string(id) + "\nversion: " + std::string(version) +
         "\nupdated_at: 2025-01-01\ntitle: " + std::string(id) + "\nsummary: About " + std::string(id) +
         ".\ntargeting:\n  personas: [kelp-desktop]\nguide:\n  when_to_use: Always.\n---\n# " + std::string(id) +
         "\n\n## Usage\n\nText " + std::string(body) + "\n";
}

const Env kIndexOff{{"KELP_DERIVED_INDEX", "off"}};

const std::vector<std::vector<std::string>> kViews = {
    {"doc", "index-map"},
    {"doc", "read", "lib.alpha"},
    {"doc", "search", "text usage imported"},
};

struct IndexParity : testing::Test {
  Sandbox sb;

  IndexParity() {
    sb.writeRepoFile("docs/library/a/alpha.md", doc("lib.alpha", "1.0.0"));
    sb.writeRepoFile("docs/library/b/beta.md", doc("lib.beta", "1.0.0"));
    sb.writeRepoFile("docs/library/gamma.md", doc("lib.gamma", "2.0.0"));
  }

  // Makes the index hold a clean seeding check. Changes less than a second
  // old are never taken as settled, so the read waits for that.
  void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(sb.run({"doc", "list"}).code, 0);
    ASSERT_TRUE(std::filesystem::is_regular_file(sb.dataDir() + "/doc-library/index.sqlite"));
  }

  // Every view with the index, then without it.
  void expectParity(const std::string& what) {
    std::vector<std::string> indexed;
    for (const auto& view : kViews) indexed.push_back(sb.run(view).out);
    for (size_t i = 0; i < kViews.size(); ++i) {
      EXPECT_EQ(indexed[i], sb.run(kViews[i], kIndexOff).out) << what << ": " << kViews[i][1];
    }
  }

  void importNote(std::string_view version) {
    std::string path = sb.root() + "/note.md";
    harness::writeFile(path, doc("user.note", version, "imported"));
    ASSERT_EQ(sb.run({"doc", "import", path, "--overwrite"}).code, 0);
  }
};

TEST_F(IndexParity, EveryChangeToTheLibraryReachesTheViews) {
  importNote("1.0.0");
  expectParity("first seeding");
  std::string lib = sb.repoRoot() + "/docs/library";
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"nothing changed", [] {}},
      {"shipped version raised in place", [&] { ASSERT_TRUE(harness::rewriteKeepingTimes(lib + "/a/alpha.md", doc("lib.alpha", "1.1.0"))); }},
      {"shipped document's manifest edited in place to an older version", [&] {
         std::string path = sb.dataDir() + "/doc-library/manifests/lib.alpha.json";
         std::string text = harness::readFile(path);
         size_t at = text.find("\"version\": \"1.1.0\"");
         ASSERT_NE(at, std::string::npos) << text;
         text.replace(at, 18, "\"version\": \"0.9.0\"");
         ASSERT_TRUE(harness::rewriteKeepingTimes(path, text));
       }},
      {"new shipped document in a new folder", [&] { sb.writeRepoFile("docs/library/c/d/delta.md", doc("lib.delta", "1.0.0")); }},
      {"shipped document deleted", [&] { std::filesystem::remove(lib + "/b/beta.md"); }},
      {"seed marker deleted", [&] { std::filesystem::remove(sb.dataDir() + "/doc-library/.seeded"); }},
      {"shipped document removed from the library", [&] { ASSERT_EQ(sb.run({"doc", "remove", "lib.gamma"}).code, 0); }},
      {"import replaced", [&] { importNote("1.2.0"); }},
      {"manifest replaced by another program", [&] {
         std::string manifests = sb.dataDir() + "/doc-library/manifests/";
         std::filesystem::rename(manifests + "lib.alpha.json", manifests + "lib.alpha.json.bak");
       }},
      {"index file unreadable", [&] { harness::writeFile(sb.dataDir() + "/doc-library/index.sqlite", "not a database"); }},
  };
  for (const auto& [what, change] : changes) {
    settle();
    change();
    expectParity(what);
  }
}

// Changes in the same second as the check the index remembers must not hide.
TEST_F(IndexParity, ChangesRightAfterACheckAreSeen) {
  expectParity("first seeding");
  settle();
  for (int round = 0; round < 2; ++round) {
    sb.writeRepoFile("docs/library/a/alpha.md", doc("lib.alpha", "1.0." + std::to_string(round + 1)));
    expectParity("round " + std::to_string(round));
  }
}

}  // namespace
