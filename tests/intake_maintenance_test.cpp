// remove and validate through the real binary, and the round trip a user
// makes: import, find, read, bump, remove, validate.
#include <gtest/gtest.h>

#include <filesystem>

#include "intake_support.h"

namespace {

using harness::Sandbox;
using harness::writeFile;
using namespace intaketest;
namespace fs = std::filesystem;

// Imports one document, then removes it by an id padded with spaces: the answer and the store use
// the trimmed id "rm.doc".
TEST(IntakeMaintenance, RemoveAnswers) {
  Sandbox sb;
  writeFile(sb.root() + "/doc.md", validDoc("rm.doc"));
  json::Value imported = runDoc(sb, {"import", sb.root() + "/doc.md"});
  ASSERT_TRUE(imported.isTrue("ok"));
  // The first file's digest is kept so the blob can still be fetched once the document is gone.
  const std::string digest = str(arr(at(imported, {"manifest"}), "files")[0], "digest");

  json::Value removed = runDoc(sb, {"remove", "  rm.doc "});
  EXPECT_TRUE(removed.isTrue("ok"));
  EXPECT_EQ(str(removed, "removed_doc_id"), "rm.doc");
  // Removal deletes the manifest and drops the id from index.json. The index is searched as raw
  // text, so any leftover mention of the id fails the test.
  EXPECT_FALSE(fs::exists(storetest::manifestPath(sb, "rm.doc")));
  EXPECT_EQ(harness::readFile(storetest::libraryDir(sb) + "/index.json").find("rm.doc"), std::string::npos);
  EXPECT_EQ(arr(runDoc(sb, {"list"}), "items").size(), 0u);
  // The blobs stay: they are shared by content.
  EXPECT_TRUE(runDoc(sb, {"blob", digest}).isTrue("ok"));

  struct Case {
    std::string id;
    int64_t status;
    std::string code, error;
  };
  // Removing again gives 404 because the document is already gone. The malformed ids give 400, and
  // the message quotes each id untrimmed, as " a/b " shows.
  const Case cases[] = {
      {"rm.doc", 404, "document_not_found", "Document 'rm.doc' was not found in the local library."},
      {" a/b ", 400, "invalid_doc_id", "Invalid doc_id ' a/b '."},
      {"", 400, "invalid_doc_id", "Invalid doc_id ''."},
      {"..", 400, "invalid_doc_id", "Invalid doc_id '..'."},
  };
  for (const Case& c : cases) {
    json::Value r = runDoc(sb, {"remove", c.id});
    EXPECT_EQ(num(r, "status"), c.status) << c.id;
    EXPECT_EQ(str(r, "error_code"), c.code) << c.id;
    EXPECT_EQ(str(r, "error"), c.error) << c.id;
  }
}

// A shipped document under docs/library is seeded into the store. Removing it must hold across
// later commands, and only an explicit seed restores it.
TEST(IntakeMaintenance, RemovedShippedDocumentStaysRemoved) {
  Sandbox sb;
  sb.writeRepoFile("docs/library/shipped.md", validDoc("shipped.doc"));
  ASSERT_TRUE(runDoc(sb, {"remove", "shipped.doc"}).isTrue("ok"));
  // Any later command runs the seeding check; it must not bring it back.
  EXPECT_EQ(str(runDoc(sb, {"manifest", "shipped.doc"}), "error_code"), "document_not_found");
  // checked is 0, so the seeding check that validate runs did not bring back the removed document.
  EXPECT_EQ(num(runDoc(sb, {"validate"}), "checked"), 0);
  EXPECT_TRUE(runDoc(sb, {"seed"}).isTrue("ok"));
  EXPECT_TRUE(runDoc(sb, {"manifest", "shipped.doc"}).isTrue("ok"));
}

TEST(IntakeMaintenance, ValidateReportsPerDocument) {
  Sandbox sb;
  // An empty library validates as ok, with results present as an empty array rather than missing.
  json::Value empty = runDoc(sb, {"validate"});
  EXPECT_TRUE(empty.isTrue("ok"));
  EXPECT_EQ(num(empty, "checked"), 0);
  ASSERT_NE(empty.get("results"), nullptr);
  EXPECT_EQ(*empty.get("results"), json::Value(json::Array{}));

  // Shipped documents: one whose guide comes from its summary, one without a body.
  sb.writeRepoFile("docs/library/b.md", "---\ndoc_id: b.shipped\nversion: 1.0.0\ntitle: B\nsummary: B.\n"
                                        "targeting:\n  personas: [kelp-arm]\n---\n# B\n\nBody.\n");
  // This shipped file has front matter but no body, so validate should report empty_body and
  // missing_headings for it.
  sb.writeRepoFile("docs/library/a.md", "---\ndoc_id: z.empty\nversion: 1.0.0\ntitle: Z\nsummary: Z.\n"
                                        "targeting:\n  personas: [kelp-arm]\n---\n");
  writeFile(sb.root() + "/doc.md", validDoc("m.imported"));
  json::Value imported = runDoc(sb, {"import", sb.root() + "/doc.md"});
  ASSERT_TRUE(imported.isTrue("ok"));
  // Delete the imported document's blob from the store.
  std::string hex = str(arr(at(imported, {"manifest"}), "files")[0], "digest").substr(7);
  fs::remove(storetest::libraryDir(sb) + "/blobs/sha256/" + hex);

  // The harness is run directly so that exit code 1, caused by the failing reports, can be
  // checked.
  harness::RunResult run = sb.run({"doc", "validate"});
  EXPECT_EQ(run.code, 1);
  json::Value r = run.json();
  EXPECT_FALSE(r.isTrue("ok"));
  // Results come sorted by doc_id, not by source file: a.md holds z.empty and sorts last, giving
  // b.shipped, m.imported, z.empty.
  EXPECT_EQ(num(r, "checked"), 3);
  const json::Array& results = arr(r, "results");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(str(results[0], "doc_id"), "b.shipped");
  EXPECT_EQ(str(results[0], "source_file"), "docs/library/b.md");
  EXPECT_TRUE(at(results[0], {"report"}).isTrue("ok")) << json::writeIndented(results[0]);
  EXPECT_EQ(str(results[1], "doc_id"), "m.imported");
  // An imported document has no shipped source, so source_file is empty.
  EXPECT_EQ(str(results[1], "source_file"), "");
  const json::Value& missing = at(results[1], {"report"});
  EXPECT_EQ(codes(at(missing, {"errors"})), std::vector<std::string>{"blob_not_found"});
  EXPECT_EQ(str(arr(missing, "errors")[0], "field"), "content");
  // warnings is null, and it is printed literally as null rather than left out.
  EXPECT_TRUE(at(missing, {"warnings"}).isNull());
  EXPECT_NE(run.out.find("\"warnings\": null"), std::string::npos);
  // With the blob missing, no bytes are counted.
  EXPECT_EQ(num(missing, "total_bytes"), 0);
  EXPECT_EQ(str(results[2], "doc_id"), "z.empty");
  EXPECT_EQ(codes(at(results[2], {"report", "errors"})), (std::vector<std::string>{"empty_body", "missing_headings"}));
  // Items print doc_id, source_file, report in that order.
  EXPECT_LT(run.out.find("\"doc_id\": \"b.shipped\""), run.out.find("\"source_file\": \"docs/library/b.md\""));
}

TEST(IntakeMaintenance, RoundTripAsAUserLivesIt) {
  Sandbox sb;
  const std::string dir = sb.root() + "/pkg";
  writeFile(dir + "/guide.md", validDoc("trip.guide", "1.0.0", "tags: [walkthrough]\n",
                                        "# Trip Guide\n\n## Setup\n\nInstall the kayak.\n\n## Paddle\n\nStroke.\n"));
  writeFile(dir + "/notes.txt", "notes\n");
  ASSERT_TRUE(runDoc(sb, {"import", dir}).isTrue("ok"));

  // The search term "trip" matches only the one imported document.
  json::Value found = runDoc(sb, {"list", "--q", "trip"});
  ASSERT_EQ(arr(found, "items").size(), 1u) << json::writeIndented(found);
  EXPECT_EQ(str(arr(found, "items")[0], "id"), "trip.guide");

  json::Value outline = runDoc(sb, {"outline", "trip.guide"});
  std::string setup;
  // Section ids are not known in advance, so the id of "Setup" is taken from the outline by its
  // title.
  for (const json::Value& s : arr(outline, "sections"))
    if (str(s, "title") == "Setup") setup = str(s, "section_id");
  ASSERT_FALSE(setup.empty()) << json::writeIndented(outline);
  json::Value section = runDoc(sb, {"read", "trip.guide", "--section", setup});
  EXPECT_NE(str(section, "content").find("Install the kayak."), std::string::npos) << json::writeIndented(section);
  // The package's extra file stays readable by its relative path.
  EXPECT_EQ(str(runDoc(sb, {"read", "trip.guide", "--file", "notes.txt"}), "content"), "notes\n");

  // A higher version is imported again without --overwrite and replaces the content. Re-importing
  // the same version is refused with version_already_exists.
  writeFile(dir + "/guide.md", validDoc("trip.guide", "1.1.0", "", "# Trip Guide\n\n## Setup\n\nNew kayak.\n"));
  ASSERT_TRUE(runDoc(sb, {"import", dir}).isTrue("ok"));
  EXPECT_EQ(str(at(runDoc(sb, {"manifest", "trip.guide"}), {"manifest"}), "version"), "1.1.0");
  EXPECT_NE(str(runDoc(sb, {"read", "trip.guide"}), "content").find("New kayak."), std::string::npos);

  json::Value validated = runDoc(sb, {"validate"});
  EXPECT_TRUE(validated.isTrue("ok")) << json::writeIndented(validated);
  EXPECT_EQ(num(validated, "checked"), 1);

  // After removal, neither search nor validate sees the document.
  ASSERT_TRUE(runDoc(sb, {"remove", "trip.guide"}).isTrue("ok"));
  EXPECT_EQ(arr(runDoc(sb, {"list", "--q", "trip"}), "items").size(), 0u);
  EXPECT_EQ(num(runDoc(sb, {"validate"}), "checked"), 0);
}

}  // namespace
