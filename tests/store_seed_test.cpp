// Seeding and the files below the data directory, through the real binary:
// blobs, manifests, the index and the marker, first and later runs,
// upgrades, pruning, and several processes seeding at once.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "base/brand.h"
#include "store_test_support.h"

namespace {

using harness::Sandbox;
using namespace storetest;

// A full front-matter document with HTML-sensitive characters in the title, tags, targeting lists
// and a relation, so the manifest check covers escaping and nested arrays and objects; its bytes
// are hashed and sized directly, so any edit changes the expected blob name, size and digests.
const char kAlpha[] =
    "---\n"
    "doc_id: test.alpha\n"
    "version: 1.2.0\n"
    "title: Alpha <guide> & notes\n"
    "summary: How to test the store.\n"
    "updated_at: 2025-01-02\n"
    "tags: [store, seeding]\n"
    "targeting:\n"
    "  personas: [kelp-desktop]\n"
    "  project_types: [desktop-app]\n"
    "guide:\n"
    "  when_to_use: When testing.\n"
    "  prerequisites: [test.beta]\n"
    "  relations:\n"
    "    - type: requires\n"
    "      target_id: test.beta\n"
    "---\n"
    "# Alpha\n"
    "\n"
    "Intro.\n"
    "\n"
    "## Steps\n"
    "\n"
    "Do it.\n";

// Minimal front matter with only id, version and updated_at; extra goes after the heading, so a
// test can change the bytes, and with them the blob, without touching id or version.
std::string doc(std::string_view id, std::string_view version = "1.0.0", std::string_view extra = "") {
  return "---\ndoc_id: " + std::string(id) + "\nversion: " + std::string(version) +
         "\nupdated_at: 2025-01-01\n---\n# " + std::string(id) + "\n" + std::string(extra);
}

// The manifest file of kAlpha, with the values the test computes itself.
std::string expectedAlphaManifest() {
  // Size and file digest come from kAlpha itself; with one file below the chunk boundary,
  // total_bytes and the file's size are the same number.
  const std::string size = std::to_string(std::strlen(kAlpha));
  // Built only up to updated_at, because manifest_digest and etag both depend on a digest of the
  // rest; install_path and origin mirror the common/ folder the test writes kAlpha into.
  std::string text =
      "{\n"
      "  \"schema_version\": \"kelp.doc.v1\",\n"
      "  \"id\": \"test.alpha\",\n"
      "  \"doc_id\": \"test.alpha\",\n"
      "  \"version\": \"1.2.0\",\n"
      "  \"kind\": \"doc\",\n"
      "  \"title\": \"Alpha <guide> & notes\",\n"
      "  \"summary\": \"How to test the store.\",\n"
      "  \"catalog\": \"desktop\",\n"
      "  \"groups\": [\n    \"desktop\"\n  ],\n"
      "  \"tags\": [\n    \"store\",\n    \"seeding\"\n  ],\n"
      "  \"visibility\": \"public_catalog\",\n"
      "  \"access_policy\": {\n    \"model\": \"free\"\n  },\n"
      "  \"targeting\": {\n"
      "    \"personas\": [\n      \"kelp-desktop\"\n    ],\n"
      "    \"project_types\": [\n      \"desktop-app\"\n    ]\n"
      "  },\n"
      "  \"guide\": {\n"
      "    \"when_to_use\": \"When testing.\",\n"
      "    \"when_not_to_use\": \"\",\n"
      "    \"prerequisites\": [\n      \"test.beta\"\n    ],\n"
      "    \"concepts\": [],\n"
      "    \"relations\": [\n      {\n        \"type\": \"requires\",\n        \"target_id\": \"test.beta\"\n      }\n    ]\n"
      "  },\n"
      "  \"risk_class\": \"standard\",\n"
      "  \"lifecycle_status\": \"published\",\n"
      "  \"badges\": [\n    \"kelp_verified\"\n  ],\n"
      "  \"install_path\": \".agents/docs/common/test.alpha.md\",\n"
      "  \"source\": \"bundled\",\n"
      "  \"origin\": {\n    \"repo_source_file\": \"docs/library/common/alpha.md\"\n  },\n"
      "  \"total_bytes\": " + size + ",\n"
      "  \"token_estimate\": 9,\n"
      "  \"section_count\": 2,\n"
      "  \"files\": [\n"
      "    {\n"
      "      \"rel_path\": \"alpha.md\",\n"
      "      \"media_type\": \"text/markdown\",\n"
      "      \"size\": " + size + ",\n"
      "      \"digest\": \"" + digestOf(kAlpha) + "\"\n"
      "    }\n"
      "  ],\n"
      "  \"updated_at\": \"2025-01-02\",\n";
  // The placeholder digest only has to make the text parse: expectedManifestDigest drops
  // manifest_digest, etag and updated_at before hashing, so its value never reaches the hash.
  std::string digest = expectedManifestDigest(text + "  \"manifest_digest\": \"\"\n}\n");
  // substr(7, 12) skips the 7-character "sha256:" prefix and keeps the first 12 hex characters;
  // the quotes inside the etag are escaped twice, once for JSON and once for the C++ literal.
  return text + "  \"manifest_digest\": \"" + digest + "\",\n  \"etag\": \"\\\"doc_test.alpha_1.2.0_" +
         digest.substr(7, 12) + "\\\"\"\n}\n";
}

// Callers use this only on files expected to hold valid JSON, since value() is taken without
// checking the parse.
json::Value readJson(const std::string& path) { return json::parse(harness::readFile(path)).value(); }

// The id comes from front matter, not from the file name: zeta.md seeds test.beta.
TEST(StoreSeed, FirstSeedWritesBlobsManifestsIndexAndMarker) {
  Sandbox sb;
  sb.writeRepoFile("docs/library/common/alpha.md", kAlpha);
  sb.writeRepoFile("docs/library/zeta.md", doc("test.beta"));
  auto r = sb.run({"doc", "seed"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // Without --overwrite the seed reports overwrite false plus one count for documents written and
  // one for documents skipped.
  EXPECT_EQ(r.out, "{\n  \"ok\": true,\n  \"overwrite\": false,\n  \"seeded\": 2,\n  \"skipped\": 0\n}\n");
  EXPECT_EQ(r.err, "");

  // Blobs are named by the SHA-256 of their bytes and hold exactly those bytes.
  const std::string blobs = libraryDir(sb) + "/blobs/sha256/";
  EXPECT_EQ(harness::readFile(blobs + files::sha256Hex(kAlpha)), kAlpha);
  EXPECT_EQ(harness::readFile(blobs + files::sha256Hex(doc("test.beta"))), doc("test.beta"));
  // The complete set of files after a first seed: marker, one blob per distinct document,
  // index.json and one manifest per id; an exact match also rules out stray temporary files.
  std::vector<std::string> expectedFiles = {".seeded", "blobs/sha256/" + files::sha256Hex(kAlpha),
                                            "blobs/sha256/" + files::sha256Hex(doc("test.beta")), "index.json",
                                            "manifests/test.alpha.json", "manifests/test.beta.json"};
  // filesBelow returns sorted paths, so the expectation is sorted before comparing the vectors.
  std::sort(expectedFiles.begin(), expectedFiles.end());
  EXPECT_EQ(filesBelow(libraryDir(sb)), expectedFiles);

  // The manifest: declared member order, two-space indent, no HTML escaping,
  // and a digest over the canonical form.
  std::string manifest = harness::readFile(manifestPath(sb, "test.alpha"));
  EXPECT_EQ(manifest, expectedAlphaManifest());
  // The stored digest must equal the canonical-form digest recomputed from the file, checked apart
  // from the byte comparison above.
  EXPECT_EQ(readJson(manifestPath(sb, "test.alpha")).getString("manifest_digest"), expectedManifestDigest(manifest));

  // The index: sorted keys at both levels, one entry per manifest file.
  std::string index = harness::readFile(libraryDir(sb) + "/index.json");
  json::Value parsed = json::parse(index).value();
  // The index's updated_at is a run-time timestamp, so only its format is checked, and the value
  // is spliced back into the expected text.
  std::string updated(parsed.getString("updated_at"));
  EXPECT_TRUE(isUtcTimestamp(updated)) << updated;
  // Beta's digest is taken from its own manifest, since only alpha's manifest text is rebuilt by
  // the test.
  json::Value beta = json::parse(harness::readFile(manifestPath(sb, "test.beta"))).value();
  // Documents appear sorted by doc_id, and each entry's keys are alphabetical, unlike the
  // manifest's declared member order.
  EXPECT_EQ(index, "{\n  \"documents\": [\n"
                   "    {\n      \"doc_id\": \"test.alpha\",\n      \"kind\": \"doc\",\n"
                   "      \"manifest_digest\": \"" + expectedManifestDigest(manifest) + "\",\n"
                   "      \"source\": \"bundled\",\n      \"updated_at\": \"2025-01-02\",\n"
                   "      \"version\": \"1.2.0\"\n    },\n"
                   "    {\n      \"doc_id\": \"test.beta\",\n      \"kind\": \"doc\",\n"
                   "      \"manifest_digest\": \"" + std::string(beta.getString("manifest_digest")) + "\",\n"
                   "      \"source\": \"bundled\",\n      \"updated_at\": \"2025-01-01\",\n"
                   "      \"version\": \"1.0.0\"\n    }\n  ],\n"
                   "  \"schema_version\": \"kelp.doc-library-index.v1\",\n"
                   "  \"updated_at\": \"" + updated + "\"\n}\n");

  // The marker: declared order, ids sorted.
  std::string marker = harness::readFile(libraryDir(sb) + "/.seeded");
  // seeded_at is likewise known only after the run, so it is parsed out and reused.
  std::string seededAt(json::parse(marker).value().getString("seeded_at"));
  EXPECT_TRUE(isUtcTimestamp(seededAt)) << marker;
  EXPECT_EQ(marker, "{\n  \"seeded_at\": \"" + seededAt + "\",\n  \"seeded\": 2,\n  \"skipped\": 0,\n"
                    "  \"seeded_doc_ids\": [\n    \"test.alpha\",\n    \"test.beta\"\n  ]\n}\n");

  // The manifests command prints the same records in the same order.
  auto listed = sb.run({"doc", "manifests"});
  EXPECT_EQ(listed.code, 0);
  std::string indented;
  // Rebuilds the manifest as it appears nested in the manifests output: four extra spaces before
  // each line and the final newline dropped (the loop stops at size - 1), since a comma or the
  // array close follows the object.
  for (size_t i = 0; i + 1 < manifest.size(); ++i) {
    if (i == 0 || manifest[i - 1] == '\n') indented += "    ";
    indented += manifest[i];
  }
  EXPECT_NE(listed.out.find(indented), std::string::npos) << listed.out;
  // The wrapper's keys print sorted: the manifests array first, then ok.
  EXPECT_TRUE(listed.out.ends_with("  ],\n  \"ok\": true\n}\n"));
  EXPECT_TRUE(listed.out.starts_with("{\n  \"manifests\": [\n    {\n      \"schema_version\""));
}

// A document of exactly 262144 bytes gets a plain file record; one byte more splits it into a full
// first chunk and a 1-byte second chunk, each stored as a blob beside the whole-file blob.
TEST(StoreSeed, ChunkRecordsAtTheChunkBoundary) {
  Sandbox sb;
  const std::string head = doc("test.big");
  // The padding brings exact to exactly 262144 bytes; longer adds a single 'y'.
  const std::string exact = head + std::string(262144 - head.size(), 'x');
  const std::string longer = exact + "y";
  sb.writeRepoFile("docs/library/a.md", exact);
  ASSERT_EQ(sb.run({"doc", "seed"}).code, 0);
  json::Value m = readJson(manifestPath(sb, "test.big"));
  // (Parsed back, keys print sorted; the member order is checked elsewhere.)
  EXPECT_EQ(json::writeCompact(*m.get("files")),
            R"([{"digest":")" + digestOf(exact) + R"(","media_type":"text/markdown","rel_path":"a.md","size":262144}])");

  // "1.0.1" is as long as "1.0.0", so the header keeps its size and the file becomes 262145 bytes,
  // as asserted next.
  sb.writeRepoFile("docs/library/a.md", doc("test.big", "1.0.1") + longer.substr(head.size()));
  const std::string upgraded = harness::readFile(sb.repoRoot() + "/docs/library/a.md");
  ASSERT_EQ(upgraded.size(), 262145u);
  // The manifests command, not seed, performs the upgrade, because a higher version is taken up on
  // later runs.
  ASSERT_EQ(sb.run({"doc", "manifests"}).code, 0);
  m = readJson(manifestPath(sb, "test.big"));
  // Chunk 0 covers bytes 0 to 262143; chunk 1 is the lone "y" at offset 262144.
  const std::string first = upgraded.substr(0, 262144);
  EXPECT_EQ(json::writeCompact(*m.get("files")),
            R"([{"chunks":[{"digest":")" + digestOf(first) + R"(","index":0,"offset":0,"size":262144},)" +
                R"({"digest":")" + digestOf("y") + R"(","index":1,"offset":262144,"size":1}],)" +
                R"("digest":")" + digestOf(upgraded) + R"(","media_type":"text/markdown","rel_path":"a.md","size":262145}])");
  const std::string blobs = libraryDir(sb) + "/blobs/sha256/";
  EXPECT_EQ(harness::readFile(blobs + files::sha256Hex(first)), first);
  EXPECT_EQ(harness::readFile(blobs + files::sha256Hex("y")), "y");
  EXPECT_EQ(harness::readFile(blobs + files::sha256Hex(upgraded)), upgraded);

  // The whole document reads back through its chunks.
  auto blob = sb.run({"doc", "blob", digestOf(upgraded), "--range", "262143-"});
  // The range starts one byte before the boundary, so the read joins the last 'x' of chunk 0 with
  // the 'y' of chunk 1, giving "xy".
  EXPECT_EQ(blob.json().getString("base64"), files::base64Encode("xy"));
}

TEST(StoreSeed, LaterRunsAddNewDocumentsAndUpgradeButNeverRewriteNeedlessly) {
  Sandbox sb;
  sb.writeRepoFile("docs/library/b.md", doc("b"));
  sb.writeRepoFile("docs/library/a.md", doc("a"));
  ASSERT_EQ(sb.run({"doc", "manifests"}).json().get("manifests")->asArray().size(), 2u);
  const std::string marker = libraryDir(sb) + "/.seeded";
  // The marker's ids are sorted even though b.md was written first.
  EXPECT_EQ(json::writeCompact(*readJson(marker).get("seeded_doc_ids")), R"(["a","b"])");

  // Nothing changed: neither the marker nor a manifest is rewritten.
  ino_t markerInode = inodeOf(marker), manifestInode = inodeOf(manifestPath(sb, "a"));
  sb.run({"doc", "manifests"});
  EXPECT_EQ(inodeOf(marker), markerInode);
  EXPECT_EQ(inodeOf(manifestPath(sb, "a")), manifestInode);

  // A new shipped document is seeded automatically and joins the marker.
  sb.writeRepoFile("docs/library/c.md", doc("c"));
  auto listed = sb.run({"doc", "manifests"});
  EXPECT_EQ(listed.json().get("manifests")->asArray().size(), 3u);
  json::Value m = readJson(marker);
  EXPECT_EQ(json::writeCompact(*m.get("seeded_doc_ids")), R"(["a","b","c"])");
  // The counts describe only the latest run (c new; a and b already present), while the id list
  // accumulates.
  EXPECT_EQ(m.get("seeded")->asNumber(), 1);
  EXPECT_EQ(m.get("skipped")->asNumber(), 2);
  EXPECT_EQ(inodeOf(manifestPath(sb, "a")), manifestInode);

  // A higher version is an upgrade; a lower or invalid one is not.
  const std::string oldBlob = libraryDir(sb) + "/blobs/sha256/" + files::sha256Hex(doc("a"));
  // Each pair is the version written, then the version the manifest must show: 1.1.0 upgrades from
  // 1.0.0, 1.0.5 is lower than 1.1.0, and "1.2" is not accepted as a version, so both leave 1.1.0.
  for (const auto& [version, expected] : std::vector<std::pair<std::string, std::string>>{
           {"1.1.0", "1.1.0"}, {"1.0.5", "1.1.0"}, {"1.2", "1.1.0"}}) {
    sb.writeRepoFile("docs/library/a.md", doc("a", version, "New text.\n"));
    sb.run({"doc", "manifests"});
    EXPECT_EQ(readJson(manifestPath(sb, "a")).getString("version"), expected) << version;
  }
  // The 1.0.0 blob outlives the upgrade.
  EXPECT_TRUE(files::isFile(oldBlob));  // blobs are never removed

  // A document the user removed stays removed until the seed command runs.
  std::filesystem::remove(manifestPath(sb, "b"));
  // Deleting a manifest removes the document; automatic runs leave it absent, and only an explicit
  // seed restores it.
  sb.run({"doc", "manifests"});
  EXPECT_FALSE(files::isFile(manifestPath(sb, "b")));
  auto seeded = sb.run({"doc", "seed"});
  // Seed restores b and skips a and c, whose manifests exist; --overwrite rewrites all three.
  EXPECT_EQ(seeded.out, "{\n  \"ok\": true,\n  \"overwrite\": false,\n  \"seeded\": 1,\n  \"skipped\": 2\n}\n");
  auto overwritten = sb.run({"doc", "seed", "--overwrite"});
  EXPECT_EQ(overwritten.out, "{\n  \"ok\": true,\n  \"overwrite\": true,\n  \"seeded\": 3,\n  \"skipped\": 0\n}\n");
}

TEST(StoreSeed, PrunesManifestsOfVanishedShippedFiles) {
  Sandbox sb;
  sb.writeRepoFile("docs/library/a.md", doc("a"));
  sb.writeRepoFile("docs/library/b.md", doc("b"));
  sb.writeRepoFile("docs/library/c.md", doc("c"));
  sb.run({"doc", "seed"});
  const std::string blobB = libraryDir(sb) + "/blobs/sha256/" + files::sha256Hex(doc("b"));

  // Renaming keeps the document (its id is seen again); deleting prunes it.
  std::filesystem::rename(sb.repoRoot() + "/docs/library/a.md", sb.repoRoot() + "/docs/library/a2.md");
  // Renaming a.md to a2.md keeps id "a", so its manifest stays, while deleting b.md prunes b's
  // manifest but not its blob.
  std::filesystem::remove(sb.repoRoot() + "/docs/library/b.md");
  auto listed = sb.run({"doc", "manifests"});
  EXPECT_EQ(listed.json().get("manifests")->asArray().size(), 2u);
  EXPECT_TRUE(files::isFile(manifestPath(sb, "a")));
  EXPECT_FALSE(files::isFile(manifestPath(sb, "b")));
  EXPECT_TRUE(files::isFile(blobB));
  std::string ids;
  // The index drops b as well and keeps ids in sorted order.
  json::Value index = readJson(libraryDir(sb) + "/index.json");
  for (const json::Value& d : index.get("documents")->asArray())
    ids += std::string(d.getString("doc_id")) + " ";
  EXPECT_EQ(ids, "a c ");

  // With no shipped document left at all nothing is pruned.
  std::filesystem::remove_all(sb.repoRoot() + "/docs/library");
  // With the library folder gone entirely, both remaining manifests stay.
  EXPECT_EQ(sb.run({"doc", "manifests"}).json().get("manifests")->asArray().size(), 2u);
}

// With no shipped documents, seed reports zeros and doc-library is never created.
TEST(StoreSeed, WithoutShippedDocumentsNothingIsWritten) {
  Sandbox sb;
  auto r = sb.run({"doc", "seed"});
  EXPECT_EQ(r.out, "{\n  \"ok\": true,\n  \"overwrite\": false,\n  \"seeded\": 0,\n  \"skipped\": 0\n}\n");
  EXPECT_EQ(sb.run({"doc", "manifests"}).out, "{\n  \"manifests\": [],\n  \"ok\": true\n}\n");
  EXPECT_FALSE(std::filesystem::exists(libraryDir(sb)));
}

// Six processes race on a fresh store: even p runs seed, odd p runs manifests, which also seeds on
// first use; three rounds give more interleavings, and the 40 bodies run from 2000 to 13700 bytes.
TEST(StoreSeed, ConcurrentFirstSeedingLeavesAValidStore) {
  for (int round = 0; round < 3; ++round) {
    Sandbox sb;
    for (int i = 0; i < 40; ++i) {
      std::string id = "doc" + std::to_string(i);
      sb.writeRepoFile("docs/library/" + id + ".md", doc(id, "1.0.0", std::string(2000 + 300 * i, 'z') + "\n"));
    }
    std::vector<harness::RunResult> results(6);
    std::vector<std::thread> threads;
    for (size_t p = 0; p < results.size(); ++p) {
      // p is captured by value because the loop variable changes; results is sized before any
      // thread starts, so each thread writes only its own slot.
      threads.emplace_back([&, p] { results[p] = sb.run({"doc", p % 2 ? "manifests" : "seed"}); });
    }
    for (std::thread& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r.code, 0) << r.out << r.err;

    std::vector<std::string> all = filesBelow(libraryDir(sb));
    size_t manifests = 0;
    for (const std::string& rel : all) {
      // No file whose name contains ".tmp." may remain once every process has exited.
      EXPECT_EQ(rel.find(".tmp."), std::string::npos) << rel;
      if (!rel.starts_with("manifests/")) continue;
      ++manifests;
      auto parsed = json::parse(harness::readFile(libraryDir(sb) + "/" + rel));
      ASSERT_TRUE(parsed.has_value()) << rel;
      // Each manifest must parse and carry the digest of its own content, so none holds a mix of
      // two writers' output.
      EXPECT_EQ(parsed->getString("manifest_digest"), expectedManifestDigest(harness::readFile(libraryDir(sb) + "/" + rel)));
    }
    EXPECT_EQ(manifests, 40u);
    auto index = json::parse(harness::readFile(libraryDir(sb) + "/index.json"));
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->get("documents")->asArray().size(), 40u);
    EXPECT_EQ(readJson(libraryDir(sb) + "/.seeded").get("seeded_doc_ids")->asArray().size(), 40u);
  }
}

// Seeds the real library from the source tree; README.md and common/agents-md.md are not counted
// as documents, and design/ui-style-guide.md adds one when present.
TEST(StoreSeed, TheShippedLibrarySeedsCompletely) {
  const std::string docs = harness::sourceDir() + "/docs";
  std::vector<std::string> shipped;
  for (const std::string& rel : filesBelow(docs + "/library"))
    if (rel.ends_with(".md") && rel != "README.md" && rel != "common/agents-md.md") shipped.push_back(rel);
  if (shipped.empty()) GTEST_SKIP() << "no shipped documents yet";
  Sandbox sb;
  sb.env["KELP_REPO_ROOT"] = harness::sourceDir();
  auto r = sb.run({"doc", "seed"});
  size_t expected = shipped.size() + (files::isFile(docs + "/design/ui-style-guide.md") ? 1 : 0);
  EXPECT_EQ(r.json().get("seeded")->asNumber(), static_cast<double>(expected)) << r.out;
  // The store is fresh, so any skipped document means two shipped files declare the same id.
  EXPECT_EQ(r.json().get("skipped")->asNumber(), 0) << "two shipped documents share an id";
  auto listed = sb.run({"doc", "manifests"}).json();
  EXPECT_EQ(listed.get("manifests")->asArray().size(), expected);

  // From a fresh checkout with no settings at all, the binary finds the
  // shipped library above itself and keeps its data in the user's
  // configuration directory.
  Sandbox fresh;
  // KELP_DATA_DIR and KELP_REPO_ROOT are set empty, so the binary has to locate the library and
  // its data directory unaided.
  auto bare = fresh.run({"doc", "seed"}, {{"KELP_DATA_DIR", ""}, {"KELP_REPO_ROOT", ""}}, "", fresh.home());
  EXPECT_EQ(bare.json().get("seeded")->asNumber(), static_cast<double>(expected)) << bare.out;
  EXPECT_EQ(filesBelow(fresh.home() + "/.config/" + std::string(brand::productName()) + "/backend/doc-library/manifests").size(), expected);
}

}  // namespace
