// The Debian package: built with CPack into a scratch directory, unpacked
// into a scratch root, and its dacecli run there with no settings at all.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness/harness.h"

namespace {

namespace fs = std::filesystem;
using harness::runProgram;

std::string findDeb(const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".deb") return entry.path().string();
  return "";
}

class Package : public testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifdef DACE_SANITIZED_BUILD
    GTEST_SKIP() << "the package holds the release build's static programs; built and checked there";
#endif
    scratch_ = new harness::TempDir();
    harness::RunResult built = runProgram(DACE_CPACK, {"--config", DACE_BUILD_DIR "/CPackConfig.cmake", "-B",
                                                       scratch_->sub("out")},
                                          {});
    ASSERT_EQ(built.code, 0) << built.out << built.err;
    deb_ = findDeb(scratch_->sub("out"));
    ASSERT_FALSE(deb_.empty());
    harness::RunResult unpacked = runProgram("/usr/bin/dpkg-deb", {"-x", deb_, scratch_->sub("root")}, {});
    ASSERT_EQ(unpacked.code, 0) << unpacked.err;
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  void SetUp() override {
    if (!scratch_ || deb_.empty()) GTEST_SKIP() << "no package";
  }
  static std::string root(std::string_view rel) { return scratch_->sub("root/") + std::string(rel); }

  static harness::TempDir* scratch_;
  static std::string deb_;
};

harness::TempDir* Package::scratch_ = nullptr;
std::string Package::deb_;

TEST_F(Package, HoldsTheProgramsTheLibraryTheManualPagesAndTheCompletion) {
  for (const char* rel : {"usr/bin/dacecli", "usr/bin/dace-backend", "usr/bin/dace-mcp",
                          "usr/share/dacecli/docs/library/README.md", "usr/share/dacecli/docs/design/ui-style-guide.md",
                          "usr/share/man/man1/dacecli.1.gz", "usr/share/man/man1/dace-backend.1.gz",
                          "usr/share/man/man1/dace-mcp.1.gz", "usr/share/bash-completion/completions/dacecli",
                          "usr/share/doc/dacecli/copyright", "usr/share/doc/dacecli/changelog.gz"})
    EXPECT_TRUE(fs::exists(root(rel))) << rel;
}

TEST_F(Package, TheUnpackedCliFindsTheShippedLibraryByItself) {
  harness::TempDir home;
  // No KELP_ setting, and a working directory with no library above it.
  harness::RunResult installed =
      runProgram(root("usr/bin/dacecli"), {"doc", "index-map"}, {{"HOME", home.path()}}, {}, home.path());
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  json::Value answer = installed.json();
  ASSERT_TRUE(answer.isTrue("ok")) << installed.out;

  harness::Sandbox checkout;
  harness::RunResult fromSources = checkout.run({"doc", "index-map"}, {{"KELP_REPO_ROOT", harness::sourceDir()}});
  ASSERT_EQ(fromSources.code, 0) << fromSources.out;
  EXPECT_EQ(json::writeCompact(*answer.get("counts")), json::writeCompact(*fromSources.json().get("counts")));
  EXPECT_EQ(json::writeCompact(*answer.get("nodes")), json::writeCompact(*fromSources.json().get("nodes")));
  // Its data went to the per-user default, never next to the programs.
  EXPECT_FALSE(fs::exists(root("usr/share/dacecli/artifacts")));
  EXPECT_TRUE(fs::exists(home.sub(".config")));
}

TEST_F(Package, LintianFindsNoErrors) {
  harness::RunResult lint = runProgram("/usr/bin/lintian", {"--tag-display-limit", "0", deb_}, {});
  EXPECT_EQ(lint.out.find("E: "), std::string::npos) << lint.out;
  EXPECT_EQ(lint.out.find("W: "), std::string::npos) << lint.out;
  EXPECT_EQ(lint.code, 0) << lint.out << lint.err;
}

}  // namespace
