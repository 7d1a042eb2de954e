// No file of the repository may hold a literal credential-shaped string:
// tests, fuzz seeds and benchmarks build theirs at run time. This walks the
// source tree (build, fuzz-run and installed node_modules directories excluded) and runs the secret
// rules of the safety scan over every text file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "doclib/frontmatter/scan.h"

namespace doclib {
namespace {

namespace fs = std::filesystem;

bool skippedDir(const fs::path& rel) {
  const std::string first = rel.begin() == rel.end() ? "" : rel.begin()->string();
  // node_modules holds installed packages of the test clients, not our files.
  return first.starts_with("build") || first == ".git" || rel.generic_string().starts_with("fuzz/corpus-run") ||
         rel.filename() == "node_modules";
}

TEST(RepositorySecrets, NoFileHoldsACredentialShapedString) {
  const fs::path root = DACE_SOURCE_DIR;
  size_t scanned = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = it->path().lexically_relative(root);
    if (it->is_directory()) {
      if (skippedDir(rel)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || it->file_size() > (8u << 20)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    ++scanned;
    for (const DocValidationIssue& issue : ScanMarkdownSecurity(text.str())) {
      EXPECT_FALSE(issue.code.starts_with("secret_")) << rel.generic_string() << ": " << issue.code;
    }
  }
  EXPECT_GT(scanned, 10u);
}

}  // namespace
}  // namespace doclib
