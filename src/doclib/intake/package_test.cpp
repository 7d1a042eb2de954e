/*
 * Tests for the package reader. It checks relative paths against a table, and it checks how a
 * directory is walked: the order of files, the entries left out and which file becomes primary. It
 * also covers the optional kelp-doc.json, the refusal of anything but a real directory, the byte
 * limit on a package, and the helpers for paths and reading without following links. Each test
 * builds its files in a fresh ScratchDir.
 */
#include "doclib/intake/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/files.h"
#include "doclib/store/store_test_util.h"

namespace doclib {
namespace {

using testing::ScratchDir;
namespace fs = std::filesystem;

TEST(PackageRelPath, Table) {
  // Each case pairs a path with the expected verdict. A name that only contains or starts with two
  // dots passes. Refused paths include a whole '.' or '..' element, an empty element, a trailing
  // slash, a leading slash, a backslash, a colon, an embedded NUL and a blank path.
  const std::pair<std::string, bool> cases[] = {
      {"doc.md", true},         {" a/b.txt ", true},    {"a/b/c..d", true},   {"..a", true},
      {"", false},              {"  ", false},          {"/abs", false},      {"../x", false},
      {"a/../b", false},        {"a/./b", false},       {"a//b", false},      {"a/", false},
      {".", false},             {"..", false},          {"a\\b", false},      {"c:d", false},
      {std::string("a\0b", 3), false},
      {"caf\xc3\xa9/\xe6\x97\xa5.md", true}, {"n\xff.txt", false}, {"d\xfe/x.txt", false},
      {"over\xc0\xaflong", false},
  };
  // Streaming the path names the failing case in the test output.
  for (const auto& [path, safe] : cases) EXPECT_EQ(isSafePackageRelPath(path), safe) << path;
}

TEST(DirectoryPackage, WalkOrderPrimaryAndSkips) {
  ScratchDir d;
  d.write("pkg/z.md", "z");
  d.write("pkg/b/y.md", "y");
  d.write("pkg/a.txt", "a");
  // Hidden entries, a nested kelp-doc.json and a named pipe are all set up here, and none of them
  // may appear among the files.
  d.write("pkg/.git/config", "hidden");
  d.write("pkg/.notes.md", "hidden");
  d.write("pkg/b/kelp-doc.json", "{\"not\": \"read\"}");
  ASSERT_EQ(::mkfifo(d.sub("pkg/pipe").c_str(), 0600), 0);
  // The trailing slash is given on purpose: absPath is expected without it.
  auto pkg = readDirectoryPackage(d.sub("pkg/"));
  ASSERT_TRUE(pkg) << pkg.error().error;
  std::vector<std::string> paths;
  for (const fileInput& f : pkg->files) paths.push_back(f.relPath);
  EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "b/y.md", "z.md"}));
  // Neither z.md nor b/y.md is special, and the expected primary is b/y.md, the Markdown file that
  // comes first in the sorted list.
  EXPECT_EQ(pkg->files[pkg->primary].relPath, "b/y.md");
  EXPECT_EQ(pkg->absPath, d.sub("pkg"));
  // Only a kelp-doc.json at the top of the package counts; the one under b/ is left unread.
  EXPECT_FALSE(pkg->packageMetadata);

  // A top-level SKILL.md, once present, is chosen as primary over b/y.md.
  d.write("pkg/SKILL.md", "s");
  pkg = readDirectoryPackage(d.sub("pkg"));
  ASSERT_TRUE(pkg);
  EXPECT_EQ(pkg->files[pkg->primary].relPath, "SKILL.md");
}

TEST(DirectoryPackage, MetadataFile) {
  ScratchDir d;
  d.write("pkg/doc.md", "# D\n");
  // An empty expected error means the read must succeed. Otherwise the error must start with that
  // text.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"title\": \"T\"}", ""},
      {"null", ""},
      {"[1]", "Failed to parse kelp-doc.json: "},
      {"{", "Failed to parse kelp-doc.json: "},
  };
  for (const auto& [text, error] : cases) {
    d.write("pkg/kelp-doc.json", text);
    auto pkg = readDirectoryPackage(d.sub("pkg"));
    if (error.empty()) {
      ASSERT_TRUE(pkg) << text;
      // A JSON null is accepted but yields no metadata, while an object yields some.
      EXPECT_EQ(pkg->packageMetadata.has_value(), text != "null");
    } else {
      ASSERT_FALSE(pkg) << text;
      // Both a non-object JSON value and malformed JSON get the same code.
      EXPECT_EQ(pkg.error().error_code, "invalid_manifest_json");
      EXPECT_TRUE(pkg.error().error.starts_with(error)) << pkg.error().error;
    }
  }
}

TEST(DirectoryPackage, Refusals) {
  ScratchDir d;
  d.write("file.md", "x");
  d.write("pkg/doc.md", "x");
  fs::create_symlink(d.sub("pkg"), d.sub("link"));
  // A missing path, a regular file and a symbolic link to a real directory all get the same
  // refusal; the link is not followed.
  for (const std::string& path : {d.sub("missing"), d.sub("file.md"), d.sub("link")}) {
    auto pkg = readDirectoryPackage(path);
    ASSERT_FALSE(pkg) << path;
    EXPECT_EQ(pkg.error().error, "Import directory '" + path + "' does not exist or is not a regular directory.");
  }
  // A directory with files but no Markdown file is refused with its own code.
  d.write("nomd/a.txt", "x");
  auto none = readDirectoryPackage(d.sub("nomd"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().error_code, "missing_markdown_file");
}

// Files claiming any size, sparse or real: nothing larger than the limit
// is allocated or read, and the refusal names the file, the size and the
// limit.
TEST(DirectoryPackage, RefusesMoreBytesThanTheLimit) {
  // 100 << 30 is 107374182400 bytes. The file is only made to claim this size, so the test never
  // allocates it.
  constexpr int64_t kSparseSize = int64_t{100} << 30;
  ScratchDir d;
  d.write("pkg/a.md", std::string(600, 'a'));
  d.write("pkg/b.txt", std::string(600, 'b'));
  // With a limit of 1000, a.md brings the total to 600 and b.txt to 1200, so b.txt is the file
  // named in the refusal.
  auto pkg = readDirectoryPackage(d.sub("pkg"), 1000);
  ASSERT_FALSE(pkg);
  EXPECT_EQ(pkg.error().status, 413);
  EXPECT_EQ(pkg.error().error_code, "document_too_large");
  EXPECT_EQ(pkg.error().error,
            "Refusing to import 'b.txt': the document would hold 1200 bytes, more than the limit of 1000 bytes.");
  // A limit equal to the total of 1200 is accepted: only more than the limit is refused.
  EXPECT_TRUE(readDirectoryPackage(d.sub("pkg"), 1200));

  const std::string sparse = d.write("pkg/sparse.bin", "");
  // truncate extends the empty file sparsely. Its size is large, but no data blocks are written.
  ASSERT_EQ(::truncate(sparse.c_str(), kSparseSize), 0);
  pkg = readDirectoryPackage(d.sub("pkg"));
  ASSERT_FALSE(pkg);
  EXPECT_EQ(pkg.error().error_code, "document_too_large");
  const json::Value details = json::Value(pkg.error().details);
  EXPECT_EQ(details.getString("rel_path"), "sparse.bin");
  // The reported size is the running total: 107374182400 plus the 1200 bytes of a.md and b.txt.
  EXPECT_EQ(details.get("size_bytes")->asInt(), (kSparseSize) + 1200);
  EXPECT_EQ(details.get("limit_bytes")->asInt(), kMaxDocumentBytes);

  auto one = readRegularFileNoFollow(sparse);
  ASSERT_FALSE(one);
  // With the default limit, oversize carries the file's own size, 107374182400.
  EXPECT_EQ(one.error().oversize, kSparseSize);
  EXPECT_EQ(readRegularFileNoFollow(d.sub("pkg/a.md"), 600).value().size(), 600u);
  // A limit of 600 on a 600-byte file succeeds; a limit of 599 fails and reports 600.
  EXPECT_EQ(readRegularFileNoFollow(d.sub("pkg/a.md"), 599).error().oversize, 600);
}

TEST(PathHelpers, AbsoluteAndExamine) {
  ScratchDir d;
  d.write("f.md", "x");
  fs::create_symlink(d.sub("f.md"), d.sub("l.md"));
  // The directory 'a' is never created, yet the '..' and the trailing slash are folded away.
  EXPECT_EQ(files::absolutePath(d.sub("a/../f.md/")).value(), d.sub("f.md"));
  EXPECT_EQ(examinePath(d.sub("f.md")), PathKind::kRegular);
  // A symbolic link is reported as kSymlink, not as the regular file it points to.
  EXPECT_EQ(examinePath(d.sub("l.md")), PathKind::kSymlink);
  EXPECT_EQ(examinePath(d.path()), PathKind::kDirectory);
  EXPECT_EQ(examinePath(d.sub("none")), PathKind::kMissing);
  EXPECT_EQ(readRegularFileNoFollow(d.sub("f.md")).value(), "x");
  // Reading through a link fails, even though its target is readable.
  EXPECT_FALSE(readRegularFileNoFollow(d.sub("l.md")));
}

}  // namespace
}  // namespace doclib
