// Import and verify through the real binary: single files, directory
// packages, inline Markdown, the existing-document rules and every error.
#include <gtest/gtest.h>

#include <filesystem>

#include "intake_support.h"

namespace {

using harness::Sandbox;
using harness::writeFile;
using namespace intaketest;
namespace fs = std::filesystem;

// A fake cloud access key, assembled so that no source file holds one.
std::string fakeAccessKey() { return std::string("AKIA") + "QWERTYUIOPASDFGH"; }

// A first import is marked imported, carries only the local_import badge, warns about
// certification and needs confirmation; existing_doc and dry_run are absent.
TEST(IntakeImport, ReimportOverwriteAndVersionBump) {
  Sandbox sb;
  const std::string file = sb.root() + "/doc.md";
  writeFile(file, validDoc("my.doc"));

  json::Value first = runDoc(sb, {"import", file});
  ASSERT_TRUE(first.isTrue("ok")) << json::writeIndented(first);
  const json::Value& m = at(first, {"manifest"});
  EXPECT_EQ(str(m, "source"), "imported");
  EXPECT_EQ(filePaths(m), std::vector<std::string>{"doc.md"});
  EXPECT_EQ(str(at(m, {"origin"}), "imported_from"), file);
  EXPECT_EQ(arr(m, "badges").size(), 1u);
  EXPECT_EQ(arr(m, "badges")[0].asString(), "local_import");
  EXPECT_TRUE(first.isTrue("requires_confirm"));
  EXPECT_EQ(codes(at(first, {"validation", "warnings"})), std::vector<std::string>{"missing_vendor_certified"});
  EXPECT_EQ(str(first, "stored_at"), storetest::manifestPath(sb, "my.doc"));
  EXPECT_EQ(first.get("existing_doc"), nullptr);
  EXPECT_EQ(first.get("dry_run"), nullptr);
  // The stored file is what the answer shows, and the index knows it.
  json::Value stored = json::parse(harness::readFile(str(first, "stored_at"))).value();
  EXPECT_EQ(stored, json::toMapDeep(json::Value(m)));
  EXPECT_NE(harness::readFile(storetest::libraryDir(sb) + "/index.json").find("\"my.doc\""), std::string::npos);

  // The same version again is refused with 409 and no action hint.
  json::Value again = runDoc(sb, {"import", file});
  EXPECT_EQ(num(again, "status"), 409);
  EXPECT_EQ(str(again, "error_code"), "version_already_exists");
  EXPECT_EQ(str(again, "error"),
            "Document 'my.doc@1.0.0' already exists in the local library. Bump version or pass --overwrite.");
  EXPECT_EQ(str(at(again, {"details"}), "existing_version"), "1.0.0");
  EXPECT_EQ(str(at(again, {"details", "existing_doc"}), "source"), "imported");
  EXPECT_EQ(again.get("action_hint"), nullptr);
  // Spelling the switch out as false keeps the stored version.
  EXPECT_EQ(num(runDoc(sb, {"import", file, "--overwrite=false"}), "status"), 409);

  // With --overwrite the override warning comes first, before the certification warning, and the
  // answer names the replaced version.
  const std::string overrideMessage =
      "Document 'my.doc' already exists (imported v1.0.0); local import will replace the active version.";
  json::Value overwritten = runDoc(sb, {"import", file, "--overwrite"});
  ASSERT_TRUE(overwritten.isTrue("ok"));
  EXPECT_EQ(codes(at(overwritten, {"validation", "warnings"})),
            (std::vector<std::string>{"overriding_existing_doc", "missing_vendor_certified"}));
  EXPECT_EQ(str(arr(at(overwritten, {"validation"}), "warnings")[0], "message"), overrideMessage);
  EXPECT_EQ(str(at(overwritten, {"existing_doc"}), "version"), "1.0.0");

  // A bumped version imports without --overwrite, yet still warns that it overrides the stored
  // document.
  writeFile(file, validDoc("my.doc", "1.1.0"));
  json::Value bumped = runDoc(sb, {"import", file});
  ASSERT_TRUE(bumped.isTrue("ok"));
  EXPECT_EQ(str(at(bumped, {"manifest"}), "version"), "1.1.0");
  EXPECT_EQ(codes(at(bumped, {"validation", "warnings"}))[0], "overriding_existing_doc");
}

// Everything of a dry-run answer but the clock.
json::Value withoutClock(json::Value v) {
  // Drops the fields that change with each call, the manifest digest, etag and imported_at, so two
  // dry runs compare equal; the origin lookup expects every preview to have one.
  json::Value* preview = v.asObject().find("preview_manifest");
  if (preview && preview->isObject()) {
    for (const char* key : {"manifest_digest", "etag"}) preview->asObject().erase(key);
    preview->asObject().find("origin")->asObject().erase("imported_at");
  }
  return v;
}

TEST(IntakeImport, VerifyIsImportsDryRunAndWritesNothing) {
  Sandbox sb;
  const std::string file = sb.root() + "/doc.md";
  writeFile(file, validDoc("v.doc"));
  ASSERT_TRUE(runDoc(sb, {"import", file}).isTrue("ok"));
  const auto before = snapshot(sb.dataDir());

  // verify answers exactly as import --dry-run apart from the clock, reports the stored document
  // and writes nothing, as the unchanged snapshot shows.
  json::Value verify = runDoc(sb, {"verify", file});
  json::Value dry = runDoc(sb, {"import", file, "--dry-run"});
  ASSERT_TRUE(verify.isTrue("ok")) << json::writeIndented(verify);
  EXPECT_TRUE(verify.isTrue("dry_run"));
  EXPECT_EQ(withoutClock(verify), withoutClock(dry));
  EXPECT_EQ(str(at(verify, {"existing_doc"}), "doc_id"), "v.doc");
  EXPECT_EQ(codes(at(verify, {"validation", "warnings"}))[0], "overriding_existing_doc");
  EXPECT_EQ(verify.get("manifest"), nullptr);
  EXPECT_EQ(verify.get("stored_at"), nullptr);
  EXPECT_EQ(snapshot(sb.dataDir()), before);
}

TEST(IntakeImport, SkillPackageOrderAndMetadataPrecedence) {
  Sandbox sb;
  const std::string dir = sb.root() + "/pkg";
  // No kind, no title in kelp-doc.json's way: the front matter's title wins
  // over the package file's, the package file fills what the front matter lacks.
  writeFile(dir + "/SKILL.md",
            "---\ndoc_id: my.skill\nversion: 2.0.0\ntitle: Front matter title\ntargeting:\n  personas: [kelp-arm]\n"
            "guide:\n  when_to_use: Always.\n---\n# Skill\n\nUse it.\n");
  // README.md and scripts/run.sh join the package; everything under .hidden, the symlink included,
  // is left out.
  writeFile(dir + "/README.md", "# Readme\n");
  writeFile(dir + "/scripts/run.sh", "echo hi\n");
  writeFile(dir + "/.hidden/notes.md", "# Hidden\n");
  fs::create_symlink("/etc/passwd", dir + "/.hidden/link");  // inside a hidden folder: never seen
  writeFile(dir + "/kelp-doc.json", R"({"title": "Package title", "summary": "Package summary.", "tags": ["x"]})");

  json::Value r = runDoc(sb, {"import", dir, "--dry-run"});
  ASSERT_TRUE(r.isTrue("ok")) << json::writeIndented(r);
  const json::Value& m = at(r, {"preview_manifest"});
  // SKILL.md is listed first, ahead of README.md and the scripts folder, and the kind comes out as
  // skill for this package; the shell script's media type is text/plain.
  EXPECT_EQ(filePaths(m), (std::vector<std::string>{"SKILL.md", "README.md", "scripts/run.sh"}));
  EXPECT_EQ(str(m, "kind"), "skill");
  EXPECT_EQ(str(m, "title"), "Front matter title");
  EXPECT_EQ(str(m, "summary"), "Package summary.");
  EXPECT_EQ(str(at(m, {"origin"}), "imported_from"), dir);
  EXPECT_EQ(str(arr(m, "files")[2], "media_type"), "text/plain");

  // The request's metadata wins over both; extra files join the package.
  json::Object req = json::makeMap({{"dir_path", dir},
                                    {"metadata", json::makeMap({{"title", "Request title"}})},
                                    {"files", json::Array{json::Value(json::makeMap(
                                                  {{"rel_path", " docs/extra.md "}, {"content", "# Extra\n"}}))}}});
  // The rel_path " docs/extra.md " is trimmed and the extra file is listed between README.md and
  // scripts/run.sh.
  json::Value viaStdin = runDoc(sb, {"import", "--stdin", "--dry-run"}, {}, requestJson(req));
  ASSERT_TRUE(viaStdin.isTrue("ok")) << json::writeIndented(viaStdin);
  EXPECT_EQ(str(at(viaStdin, {"preview_manifest"}), "title"), "Request title");
  EXPECT_EQ(filePaths(at(viaStdin, {"preview_manifest"})),
            (std::vector<std::string>{"SKILL.md", "README.md", "docs/extra.md", "scripts/run.sh"}));
}

// a/guide.md comes before z.md in the walk even though it sits one level deeper, so it is the
// primary file, and this package's kind is doc.
TEST(IntakeImport, PrimaryFileIsTheFirstMarkdownInWalkOrder) {
  Sandbox sb;
  const std::string dir = sb.root() + "/pkg";
  writeFile(dir + "/a/guide.md", validDoc("walk.doc"));
  writeFile(dir + "/z.md", "# Later\n");
  json::Value r = runDoc(sb, {"verify", dir});
  ASSERT_TRUE(r.isTrue("ok")) << json::writeIndented(r);
  EXPECT_EQ(filePaths(at(r, {"preview_manifest"})), (std::vector<std::string>{"a/guide.md", "z.md"}));
  EXPECT_EQ(str(at(r, {"preview_manifest"}), "kind"), "doc");
}

// Metadata with every field validation needs, since the inline Markdown has no front matter.
json::Object inlineMetadata(const std::string& id) {
  return json::makeMap({{"doc_id", id},
                        {"version", "1.0.0"},
                        {"title", "Inline"},
                        {"summary", "Inline summary."},
                        {"guide", json::makeMap({{"when_to_use", "Always."}})},
                        {"targeting", json::makeMap({{"personas", json::Array{json::Value("kelp-desktop")}}})}});
}

// The request's "overwrite": false does not block the --overwrite switch; it only fails to turn
// overwrite on itself.
TEST(IntakeImport, InlineMarkdownAndFlagsThatOnlySwitchOn) {
  Sandbox sb;
  json::Object req = json::makeMap({{"markdown", "# Inline\n\nNo front matter.\n"},
                                    {"metadata", inlineMetadata("inline.doc")},
                                    {"overwrite", false}});
  json::Value r = runDoc(sb, {"import", "--stdin"}, {}, requestJson(req));
  ASSERT_TRUE(r.isTrue("ok")) << json::writeIndented(r);
  // An inline document is stored as <doc_id>.md and its origin reads "inline".
  EXPECT_EQ(filePaths(at(r, {"manifest"})), std::vector<std::string>{"inline.doc.md"});
  EXPECT_EQ(str(at(r, {"manifest", "origin"}), "imported_from"), "inline");
  // The same again is refused, unless the flag turns overwrite on.
  EXPECT_EQ(str(runDoc(sb, {"import", "--stdin"}, {}, requestJson(req)), "error_code"), "version_already_exists");
  EXPECT_TRUE(runDoc(sb, {"import", "--stdin", "--overwrite"}, {}, requestJson(req)).isTrue("ok"));

  // Certified metadata avoids the certification warning.
  json::Object meta = inlineMetadata("certified.doc");
  // certified: true removes every warning here, so verify needs no confirmation.
  meta.set("certified", true);
  json::Value certified = runDoc(sb, {"verify", "--stdin"}, {},
                                 requestJson(json::makeMap({{"markdown", "# C\n\nBody.\n"}, {"metadata", meta}})));
  ASSERT_TRUE(certified.isTrue("ok")) << json::writeIndented(certified);
  EXPECT_FALSE(certified.isTrue("requires_confirm"));
  EXPECT_EQ(arr(at(certified, {"validation"}), "warnings").size(), 0u);

  // An empty text is an inline document too, and an empty one.
  json::Value empty = runDoc(sb, {"import", "--stdin"}, {}, R"({"markdown": ""})");
  EXPECT_EQ(str(empty, "error_code"), "validation_failed");
  std::vector<std::string> errs = codes(at(empty, {"details", "errors"}));
  EXPECT_NE(std::find(errs.begin(), errs.end(), "empty_body"), errs.end());
  EXPECT_NE(std::find(errs.begin(), errs.end(), "missing_headings"), errs.end());
}

TEST(IntakeImport, LargeFilesAreChunked) {
  Sandbox sb;
  const std::string file = sb.root() + "/big.md";
  // The text is a little over 300000 bytes; the expected second chunk at offset 262144 means
  // 262144-byte chunks, so it splits into two.
  std::string text = validDoc("big.doc") + std::string(300000, 'x') + "\n";
  writeFile(file, text);
  json::Value r = runDoc(sb, {"import", file});
  ASSERT_TRUE(r.isTrue("ok")) << r.get("error");
  const json::Value& entry = arr(at(r, {"manifest"}), "files")[0];
  ASSERT_EQ(arr(entry, "chunks").size(), 2u);
  EXPECT_EQ(num(arr(entry, "chunks")[1], "offset"), 262144);
  for (const json::Value& chunk : arr(entry, "chunks")) {
    // Each chunk is a blob readable by its digest with the size the manifest gives, and the whole
    // file is a blob as well.
    auto blob = runDoc(sb, {"blob", str(chunk, "digest")});
    EXPECT_EQ(num(blob, "total_size"), num(chunk, "size"));
  }
  // The whole file reads back through the library.
  EXPECT_EQ(num(runDoc(sb, {"blob", str(entry, "digest")}), "total_size"), static_cast<int64_t>(text.size()));

  // A smaller threshold from the request.
  json::Object req = json::makeMap({{"file_path", file}, {"chunk_threshold_bytes", 100000}, {"dry_run", true}});
  json::Value small = runDoc(sb, {"import", "--stdin"}, {}, requestJson(req));
  EXPECT_EQ(arr(arr(at(small, {"preview_manifest"}), "files")[0], "chunks").size(), 4u);
}

TEST(IntakeImport, ErrorCodes) {
  Sandbox sb;
  const std::string root = sb.root();
  writeFile(root + "/doc.md", validDoc("err.doc"));
  writeFile(root + "/bad-json/doc.md", validDoc("err.doc"));
  writeFile(root + "/bad-json/kelp-doc.json", "{\"title\": ");
  writeFile(root + "/array-json/doc.md", validDoc("err.doc"));
  writeFile(root + "/array-json/kelp-doc.json", "[1]");
  // no-md holds only a hidden Markdown file, which the walk skips, and a .txt file, which is not
  // Markdown.
  writeFile(root + "/no-md/.hidden.md", "# Hidden\n");
  writeFile(root + "/no-md/notes.txt", "text\n");
  writeFile(root + "/colon/doc.md", validDoc("err.doc"));
  // A colon in a package file's name makes the import fail as an unsafe path.
  writeFile(root + "/colon/a:b.txt", "x\n");
  // Front matter without a title fails validation.
  writeFile(root + "/untitled.md", "---\ndoc_id: untitled.doc\nversion: 1.0.0\n---\n# T\n\nBody.\n");
  writeFile(root + "/secret.md", validDoc("secret.doc", "1.0.0", "", "# T\n\nkey " + fakeAccessKey() + "\n"));
  fs::create_symlink(root + "/doc.md", root + "/link.md");
  fs::create_directories(root + "/empty-dir");

  struct Case {
    std::vector<std::string> args;
    std::string input;
    int64_t status;
    std::string code;
    std::string error;  // exact, or "" when only the code matters
    std::string hint;   // action hint type, or ""
  };
  // Paths on the command line are reported as "Import path"; those from standard input as "Import
  // file" or "Import directory"; each message repeats the path as given.
  const std::string missing = root + "/missing.md";
  const Case cases[] = {
      {{"import", "  "}, "", 400, "missing_import_source", "Provide file_path or dir_path to import a document.", ""},
      {{"import", "--stdin"}, "{}", 400, "missing_import_source",
       "Provide file_path, dir_path, or markdown to import a document.", ""},
      {{"import", missing}, "", 400, "invalid_import_path",
       "Import path '" + missing + "' does not exist or is a symbolic link.", ""},
      {{"import", "link.md"}, "", 400, "invalid_import_path",
       "Import path 'link.md' does not exist or is a symbolic link.", ""},
      {{"import", "--stdin"}, R"({"file_path": "missing.md"})", 400, "invalid_import_path",
       "Import file 'missing.md' does not exist or is a symbolic link.", ""},
      {{"import", "--stdin"}, R"({"dir_path": "nowhere"})", 400, "invalid_import_path",
       "Import directory 'nowhere' does not exist or is not a regular directory.", ""},
      {{"import", "--stdin"}, R"({"dir_path": "doc.md"})", 400, "invalid_import_path",
       "Import directory 'doc.md' does not exist or is not a regular directory.", ""},
      {{"import", "bad-json"}, "", 400, "invalid_manifest_json", "", ""},
      {{"import", "array-json"}, "", 400, "invalid_manifest_json", "", ""},
      {{"import", "no-md"}, "", 400, "missing_markdown_file",
       "Import directory '" + root + "/no-md' contains no Markdown (.md) file.", ""},
      {{"import", "empty-dir"}, "", 400, "missing_markdown_file", "", ""},
      {{"import", "--stdin"}, R"({"file_path": "doc.md", "files": [{"rel_path": "a/../../x", "content": ""}]})", 400,
       "unsafe_rel_path", "Unsafe package file rel_path 'a/../../x'.", ""},
      {{"import", "colon"}, "", 400, "unsafe_rel_path", "Unsafe file path 'a:b.txt'.", ""},
      {{"import", "untitled.md"}, "", 400, "validation_failed", "", "fix_manifest"},
      {{"import", "secret.md"}, "", 422, "security_check_failed", "", "review_security"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "doc");
    // Runs in root, so relative paths in the cases resolve there.
    harness::RunResult run = sb.run(args, {}, c.input, root);
    json::Value r = run.json();
    SCOPED_TRACE(args[2] + " " + c.input);
    // Every failing import exits with code 1, none is retryable, and a case without a hint expects
    // an empty hint type.
    EXPECT_EQ(run.code, 1) << run.out;
    EXPECT_EQ(num(r, "status"), c.status) << run.out;
    EXPECT_EQ(str(r, "error_code"), c.code);
    if (!c.error.empty()) {
      EXPECT_EQ(str(r, "error"), c.error);
    }
    EXPECT_EQ(str(at(r, {"action_hint"}), "type"), c.hint);
    EXPECT_FALSE(r.isTrue("retryable"));
  }
  // No failing case may create the manifests directory.
  EXPECT_FALSE(fs::exists(storetest::libraryDir(sb) + "/manifests"));
}

TEST(IntakeImport, ValidationFailureDetails) {
  Sandbox sb;
  const std::string file = sb.root() + "/doc.md";
  // No title in the front matter and a relative link in the body give one error, missing_title,
  // and two warnings in this order.
  writeFile(file, "---\ndoc_id: t.doc\nversion: 1.0.0\nsummary: S.\ntargeting:\n  personas: [kelp-arm]\n---\n# T\n\n"
                  "See [other](other.md).\n");
  json::Value r = runDoc(sb, {"import", file});
  EXPECT_EQ(str(r, "error"), "Document title is required.");
  EXPECT_EQ(codes(at(r, {"details", "errors"})), std::vector<std::string>{"missing_title"});
  EXPECT_EQ(codes(at(r, {"details", "warnings"})),
            (std::vector<std::string>{"missing_guide_when_to_use", "relative_links_present"}));
  EXPECT_EQ(str(at(r, {"action_hint"}), "note"), "Fix all Stage 1 validation or security findings before importing.");
}

TEST(IntakeImport, StoreFailures) {
  Sandbox sb;
  const std::string file = sb.root() + "/doc.md";
  writeFile(file, validDoc("fail.doc"));
  // A directory standing where the manifest goes cannot be replaced.
  fs::create_directories(storetest::manifestPath(sb, "fail.doc"));
  json::Value r = runDoc(sb, {"import", file});
  EXPECT_EQ(num(r, "status"), 500);
  EXPECT_EQ(str(r, "error_code"), "manifest_write_failed");
  // Removing the library lets the second case start from an empty store.
  fs::remove_all(storetest::libraryDir(sb));
  // A file standing where the blob directory goes.
  writeFile(storetest::libraryDir(sb) + "/blobs/sha256", "");
  r = runDoc(sb, {"import", file});
  EXPECT_EQ(num(r, "status"), 500);
  EXPECT_EQ(str(r, "error_code"), "blob_write_failed");
}

}  // namespace
