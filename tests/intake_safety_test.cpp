// What intake must never do: write anything on a refused call, or read or
// write outside the named source.
#include <gtest/gtest.h>

#include <filesystem>

#include "intake_support.h"

namespace {

using harness::Sandbox;
using harness::writeFile;
using namespace intaketest;
namespace fs = std::filesystem;

// The security check must refuse this string. The refusal cases append it to otherwise valid
// markdown and expect security_check_failed.
std::string fakeAccessKey() { return std::string("AKIA") + "QWERTYUIOPASDFGH"; }

// A store with one shipped and one imported document, seeded already.
struct SeededSandbox : Sandbox {
  // Importing kept.doc here makes kept.md an existing version for the version conflict case. The
  // shipped file is seeded by that first command.
  SeededSandbox() {
    writeRepoFile("docs/library/shipped.md", validDoc("shipped.doc"));
    writeFile(root() + "/kept.md", validDoc("kept.doc"));
    EXPECT_TRUE(runDoc(*this, {"import", root() + "/kept.md"}).isTrue("ok"));
  }
};

TEST(IntakeSafety, RefusedCallsWriteNothing) {
  SeededSandbox sb;
  const std::string root = sb.root();
  // The front matter holds only doc_id, so validation fails.
  writeFile(root + "/invalid.md", "---\ndoc_id: x.doc\n---\n# T\n\nBody.\n");
  writeFile(root + "/secret.md", validDoc("s.doc", "1.0.0", "", "# T\n\n" + fakeAccessKey() + "\n"));
  writeFile(root + "/linked/doc.md", validDoc("l.doc"));
  // The package holds a link to a file outside it.
  fs::create_symlink(root + "/kept.md", root + "/linked/other.md");
  writeFile(root + "/lexical/doc.md", validDoc("lex.doc"));
  // The package holds a file name with a backslash, which the walk of the package refuses.
  writeFile(root + "/lexical/bad\\name.txt", "x");
  const std::string md = "# T\n\nBody.\n";

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    std::string code;
  };
  const Case cases[] = {
      {"validation", {"import", "invalid.md"}, "", "validation_failed"},
      {"security", {"import", "secret.md"}, "", "security_check_failed"},
      {"unsafe extra path", {"import", "--stdin"},
       R"({"file_path": "kept.md", "overwrite": true, "files": [{"rel_path": "../x", "content": "x"}]})", "unsafe_rel_path"},
      {"unsafe walked path", {"import", "lexical"}, "", "unsafe_rel_path"},
      {"symbolic link", {"import", "linked"}, "", "symlink_rejected"},
      {"unsafe id", {"import", "--stdin"}, R"({"markdown": "# T\n\nB.\n", "metadata": {"doc_id": "../kept"}})",
       "validation_failed"},
      {"version conflict", {"import", "kept.md"}, "", "version_already_exists"},
      {"placeholder", {"save-download"}, R"({"doc_id": "p.doc", "markdown": "# P\n\nDocument ID: `p.doc`"})",
       "placeholder_or_empty_document"},
      {"checksum", {"save-download"},
       requestJson(json::makeMap({{"doc_id", "c.doc"}, {"markdown", md}, {"sha256", std::string(64, '0')}})),
       "sha256_mismatch"},
      {"download security", {"save-download"},
       requestJson(json::makeMap({{"doc_id", "c.doc"}, {"markdown", md + fakeAccessKey()}})), "security_check_failed"},
      {"download id", {"save-download"}, R"({"doc_id": "../../x", "markdown": "# T\n\nB.\n"})", "invalid_doc_id"},
      {"bad input", {"import", "--stdin"}, "[]", "invalid_json"},
      {"remove unknown", {"remove", "nothing.here"}, "", "document_not_found"},
  };
  for (const Case& c : cases) {
    // Snapshots of the whole data directory are compared before and after each call. Equal
    // snapshots mean the refusal wrote no manifest, blob or index change.
    const auto before = snapshot(sb.dataDir());
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "doc");
    // The calls run from the sandbox root, so the relative paths in the cases resolve there.
    harness::RunResult run = sb.run(args, {}, c.input, root);
    EXPECT_EQ(run.code, 1) << c.name << ": " << run.out;
    EXPECT_EQ(str(run.json(), "error_code"), c.code) << c.name << ": " << run.out;
    EXPECT_EQ(snapshot(sb.dataDir()), before) << c.name;
  }
}

TEST(IntakeSafety, SymbolicLinksInPackagesAreRefused) {
  Sandbox sb;
  const std::string outside = sb.root() + "/outside";
  writeFile(outside + "/secret.md", validDoc("outside.doc"));
  writeFile(outside + "/meta.json", R"({"title": "From outside"})");
  struct Case {
    std::string link;    // where the link stands, relative to the package
    std::string target;  // what it points to
    std::string shown;   // the path the refusal names
  };
  const Case cases[] = {
      {"other.md", outside + "/secret.md", "other.md"},
      {"sub/deeper/leak.txt", outside + "/secret.md", "sub/deeper/leak.txt"},
      {"subdir", outside, "subdir"},
      {"dangling.md", outside + "/none.md", "dangling.md"},
      {"kelp-doc.json", outside + "/meta.json", "kelp-doc.json"},
  };
  for (const Case& c : cases) {
    // The pointer difference numbers the packages pkg-0 to pkg-4, giving each case a fresh
    // package.
    const std::string pkg = sb.root() + "/pkg-" + std::to_string(&c - cases);
    writeFile(pkg + "/doc.md", validDoc("pkg.doc"));
    // Nested links such as sub/deeper/leak.txt need their parent directories first.
    fs::create_directories(fs::path(pkg + "/" + c.link).parent_path());
    fs::create_symlink(c.target, pkg + "/" + c.link);
    // verify walks the package the same way; the first case checks it.
    for (std::string sub : {"import", "verify"}) {
      // verify runs only for the first case.
      if (sub == "verify" && &c != cases) continue;
      json::Value r = runDoc(sb, {sub, pkg});
      EXPECT_EQ(str(r, "error_code"), "symlink_rejected") << c.link;
      EXPECT_EQ(str(r, "error"), "Refusing to import symbolic link '" + c.shown + "'.") << c.link;
    }
  }
  // The named path itself may not be a link, to a file or to a directory.
  fs::create_symlink(outside, sb.root() + "/dir-link");
  fs::create_symlink(outside + "/secret.md", sb.root() + "/file-link.md");
  // The named path itself being a link gives invalid_import_path instead, whether it is passed as
  // an argument or as file_path on standard input.
  for (const std::string& path : {sb.root() + "/dir-link", sb.root() + "/file-link.md"}) {
    EXPECT_EQ(str(runDoc(sb, {"import", path}), "error_code"), "invalid_import_path") << path;
    EXPECT_EQ(str(runDoc(sb, {"import", "--stdin"}, {}, requestJson(json::makeMap({{"file_path", path}}))),
                  "error_code"),
              "invalid_import_path")
        << path;
  }
  // Not one refusal created the manifests directory.
  EXPECT_FALSE(fs::exists(storetest::libraryDir(sb) + "/manifests"));
}

TEST(IntakeSafety, PackagePathsStayInsideThePackage) {
  Sandbox sb;
  writeFile(sb.root() + "/doc.md", validDoc("paths.doc"));
  // Includes a three-byte name with an embedded NUL, along with empty and blank names, each of
  // which must be refused.
  const std::string unsafe[] = {"../x.md", "/etc/passwd", "a/../../b", "./a", "a//b", "a/", "a\\b",
                                "c:x",     " ",           "",          std::string("a\0b", 3), "..", "a/."};
  for (const std::string& rel : unsafe) {
    json::Object req = json::makeMap(
        {{"file_path", sb.root() + "/doc.md"},
         {"files", json::Array{json::Value(json::makeMap({{"rel_path", rel}, {"content", "x"}}))}}});
    json::Value r = runDoc(sb, {"import", "--stdin"}, {}, requestJson(req));
    EXPECT_EQ(str(r, "error_code"), "unsafe_rel_path") << rel;
  }
  // Fine paths pass, trimmed.
  json::Object ok = json::makeMap(
      {{"file_path", sb.root() + "/doc.md"},
       {"files", json::Array{json::Value(json::makeMap({{"rel_path", " a/b.c/d..e "}, {"content", "x"}}))}},
       {"dry_run", true}});
  json::Value r = runDoc(sb, {"import", "--stdin"}, {}, requestJson(ok));
  EXPECT_EQ(filePaths(at(r, {"preview_manifest"})), (std::vector<std::string>{"doc.md", "a/b.c/d..e"}));
}

TEST(IntakeSafety, ManifestDestinationsStayInTheStore) {
  Sandbox sb;
  const std::string victim = sb.root() + "/victim.json";
  writeFile(victim, "do not touch\n");
  fs::create_directories(storetest::libraryDir(sb) + "/manifests");
  // The manifest destination is a link pointing outside the store. Import, save-download and
  // remove must neither follow it nor delete it.
  fs::create_symlink(victim, storetest::manifestPath(sb, "link.doc"));
  writeFile(sb.root() + "/doc.md", validDoc("link.doc"));

  // --overwrite does not permit writing through the link.
  json::Value imported = runDoc(sb, {"import", sb.root() + "/doc.md", "--overwrite"});
  EXPECT_EQ(str(imported, "error_code"), "unsafe_doc_id");
  EXPECT_EQ(str(imported, "error"), "Refusing to write manifest for unsafe doc_id 'link.doc'.");
  json::Value saved = runDoc(sb, {"save-download"}, {}, R"({"doc_id": "link.doc", "markdown": "# T\n\nB.\n"})");
  EXPECT_EQ(str(saved, "error_code"), "unsafe_doc_id");
  EXPECT_EQ(str(saved, "error"), "Unsafe destination for downloaded doc 'link.doc'.");
  // remove reports not found and leaves the link alone, so the victim file and the link both
  // survive.
  EXPECT_EQ(str(runDoc(sb, {"remove", "link.doc"}), "error_code"), "document_not_found");
  EXPECT_EQ(harness::readFile(victim), "do not touch\n");
  EXPECT_TRUE(fs::is_symlink(storetest::manifestPath(sb, "link.doc")));

  // Ids that would leave the manifest directory never get that far.
  for (std::string id : {"../victim", "a/b", ".hidden", "/abs"}) {
    json::Value viaImport = runDoc(sb, {"import", "--stdin"}, {},
                                   requestJson(json::makeMap({{"markdown", "# T\n\nB.\n"},
                                                              {"metadata", json::makeMap({{"doc_id", id}})}})));
    // Through import, the bad id surfaces as validation_failed with invalid_doc_id as its first
    // detail error. save-download and remove report invalid_doc_id directly.
    EXPECT_EQ(str(viaImport, "error_code"), "validation_failed") << id;
    EXPECT_EQ(codes(at(viaImport, {"details", "errors"}))[0], "invalid_doc_id") << id;
    json::Value viaDownload = runDoc(sb, {"save-download"}, {},
                                     requestJson(json::makeMap({{"doc_id", id}, {"markdown", "# T\n\nB.\n"}})));
    EXPECT_EQ(str(viaDownload, "error_code"), "invalid_doc_id") << id;
    EXPECT_EQ(str(runDoc(sb, {"remove", id}), "error_code"), "invalid_doc_id") << id;
  }
}

}  // namespace
