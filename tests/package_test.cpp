// The Debian package: built with CPack into a scratch directory, unpacked
// into a scratch root, and its dacecli run there with no settings at all.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness/harness.h"

namespace {

namespace fs = std::filesystem;
using harness::runProgram;

// Returns the first .deb in directory order, or "" when there is none.
std::string findDeb(const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".deb") return entry.path().string();
  return "";
}

// The package is built and unpacked once for the whole suite, and scratch_ and deb_ are shared by
// every test. If any step of SetUpTestSuite fails or skips, deb_ stays empty or scratch_ stays
// null, and SetUp then skips each test.
class Package : public testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifdef DACE_SANITIZED_BUILD
    GTEST_SKIP() << "the package holds the release build's static programs; built and checked there";
#endif
    scratch_ = new harness::TempDir();
    // CPack uses the build tree's CPackConfig.cmake and writes the package into out/ under the
    // scratch directory.
    harness::RunResult built = runProgram(DACE_CPACK, {"--config", DACE_BUILD_DIR "/CPackConfig.cmake", "-B",
                                                       scratch_->sub("out")},
                                          {});
    ASSERT_EQ(built.code, 0) << built.out << built.err;
    deb_ = findDeb(scratch_->sub("out"));
    ASSERT_FALSE(deb_.empty());
    // dpkg-deb -x extracts the package's file tree into root/ without installing it, so the tests
    // can inspect and run the shipped files in place.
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
  // rel is relative to the unpacked root, for example "usr/bin/dacecli" becomes
  // <scratch>/root/usr/bin/dacecli.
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
                          "usr/share/doc/dacecli/copyright", "usr/share/doc/dacecli/changelog.gz",
                          "usr/share/doc/dacecli/README.md", "usr/share/doc/dacecli/LICENSE",
                          "usr/share/lintian/overrides/dacecli"})
    EXPECT_TRUE(fs::exists(root(rel))) << rel;
  // The link's text must be exactly "dacecli", a relative link within usr/bin, so it still
  // resolves wherever the tree is unpacked. The licence line is searched with newlines on both
  // sides so that only a whole line matches.
  EXPECT_EQ(fs::read_symlink(root("usr/bin/kelpcli")), "dacecli");
  EXPECT_NE(harness::readFile(root("usr/share/doc/dacecli/copyright")).find("\nLicense: Apache-2.0\n"),
            std::string::npos);
}

// The commands that answers offer to copy name kelpcli: as they stand, they
// run with the package's bin folder on the search path.
TEST_F(Package, ACopiedCliCmdRunsAsItStands) {
  harness::TempDir home;
  // PATH puts the unpacked usr/bin first, so the "kelpcli" in the copied command resolves through
  // the package's symlink rather than any installed program.
  harness::Env env{{"HOME", home.path()}, {"PATH", root("usr/bin") + ":/usr/bin:/bin"}};
  harness::RunResult outline =
      runProgram(root("usr/bin/dacecli"), {"doc", "outline", "common.agent-workflow"}, env, {}, home.path());
  ASSERT_EQ(outline.code, 0) << outline.out;
  json::Value answer = outline.json();
  const json::Value* sections = answer.get("sections");
  ASSERT_TRUE(sections && sections->isArray() && !sections->asArray().empty()) << outline.out;
  // The last section's cli_cmd is passed to /bin/sh -c unchanged, so any quoting in it must
  // survive the shell exactly as printed.
  std::string cmd(sections->asArray().back().getString("cli_cmd"));
  ASSERT_TRUE(cmd.starts_with("kelpcli doc read ")) << cmd;
  harness::RunResult read = runProgram("/bin/sh", {"-c", cmd}, env, {}, home.path());
  EXPECT_EQ(read.code, 0) << cmd << read.out << read.err;
  EXPECT_TRUE(read.json().isTrue("ok")) << read.out;
}

// `make install` installs the component "programs": no lintian override
// outside a package, and the kelpcli link and the README in any prefix.
TEST_F(Package, InstallingOutsideThePackageLeavesThePackageOnlyFilesOut) {
  harness::TempDir prefix;
  // Installs only the "programs" component into a fresh prefix. The checks that follow show that
  // the symlinks and README are installed, while share/lintian is not.
  harness::RunResult installed =
      runProgram(DACE_CMAKE, {"--install", DACE_BUILD_DIR, "--prefix", prefix.path(), "--component", "programs"}, {});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  EXPECT_TRUE(fs::is_symlink(prefix.sub("bin/kelpcli")));
  EXPECT_TRUE(fs::is_symlink(prefix.sub("share/man/man1/kelpcli.1.gz")));
  EXPECT_TRUE(fs::exists(prefix.sub("share/doc/dacecli/README.md")));
  EXPECT_TRUE(fs::exists(prefix.sub("share/man/man1/dacecli.1.gz")));
  EXPECT_FALSE(fs::exists(prefix.sub("share/lintian")));
  // Every manual page lists the settings and where the data lies.
  for (const char* page : {"dacecli", "dace-mcp", "dace-backend"}) {
    // zcat decompresses each installed page, and the roff text must hold both section headers,
    // every KELP_ setting and the per-user backend path.
    std::string text = runProgram("/bin/zcat", {prefix.sub("share/man/man1/") + page + ".1.gz"}, {}).out;
    for (const char* wanted : {".SH ENVIRONMENT", ".SH FILES", "KELP_DATA_DIR", "KELP_REPO_ROOT", "KELP_DERIVED_INDEX",
                               "KELP_MODULES", "/.config/Dace/backend"})
      EXPECT_NE(text.find(wanted), std::string::npos) << page << ": " << wanted;
  }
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
  // The same query against the source tree must give identical "counts" and "nodes". Both sides
  // are compared in compact form, so this tests content, not layout.
  harness::RunResult fromSources = checkout.run({"doc", "index-map"}, {{"KELP_REPO_ROOT", harness::sourceDir()}});
  ASSERT_EQ(fromSources.code, 0) << fromSources.out;
  EXPECT_EQ(json::writeCompact(*answer.get("counts")), json::writeCompact(*fromSources.json().get("counts")));
  EXPECT_EQ(json::writeCompact(*answer.get("nodes")), json::writeCompact(*fromSources.json().get("nodes")));
  // Its data went to the per-user default, never next to the programs.
  EXPECT_FALSE(fs::exists(root("usr/share/dacecli/artifacts")));
  EXPECT_TRUE(fs::exists(home.sub(".config")));
}

TEST_F(Package, LintianFindsNoErrors) {
  // Any line tagged "E: " or "W: " fails the test, as does a nonzero exit status.
  harness::RunResult lint = runProgram("/usr/bin/lintian", {"--tag-display-limit", "0", deb_}, {});
  EXPECT_EQ(lint.out.find("E: "), std::string::npos) << lint.out;
  EXPECT_EQ(lint.out.find("W: "), std::string::npos) << lint.out;
  EXPECT_EQ(lint.code, 0) << lint.out << lint.err;
}

}  // namespace
