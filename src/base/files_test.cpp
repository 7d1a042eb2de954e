/*
 * Tests the file primitives in files.h: digests and base64 against fixed expected strings, path
 * cleaning and containment, atomic and commit writes with their temporary files, directory modes,
 * and link-following checks. Fixture tests run in a fresh temporary directory removed afterwards.
 * Tests that change the working directory or the umask restore it before the assertions that could
 * end them early. One test forks a child so that its file-size limit stays out of the test
 * process.
 */
#include "base/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace files {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "dace-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Base64, PadsToFour) {
  // One, two and three input bytes give two, three and four characters, padded with "==", "=" and
  // nothing up to four.
  EXPECT_EQ(base64Encode(""), "");
  EXPECT_EQ(base64Encode("f"), "Zg==");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
  EXPECT_EQ(base64Encode("foo"), "Zm9v");
  // The explicit length keeps the NUL byte, which a plain literal would cut off.
  EXPECT_EQ(base64Encode(std::string("\xff\x00", 2)), "/wA=");
}

TEST_F(FilesTest, ResolveContainedPathRefusesAnythingButOneComponent) {
  // "/etc" and "../x" fail because they hold a slash, "a\\b" because of its backslash.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../x", "/etc"})
    EXPECT_EQ(resolveContainedPath(dir_, bad), "") << bad;
  // Built with length 3, so the NUL reaches the check instead of ending the name at "a".
  EXPECT_EQ(resolveContainedPath(dir_, std::string("a\0b", 3)), "");
  EXPECT_EQ(resolveContainedPath("", "x"), "");
  EXPECT_EQ(resolveContainedPath(dir_, "doc.json"), dir_ + "/doc.json");
  // The base's trailing slash is cleaned away, and "..." is an ordinary name, unlike "..".
  EXPECT_EQ(resolveContainedPath(dir_ + "/", "..."), dir_ + "/...");

  // The link's name is plain, yet a link at the candidate is refused; its target is never read.
  ASSERT_EQ(symlink("/etc/passwd", (dir_ + "/link").c_str()), 0);
  EXPECT_EQ(resolveContainedPath(dir_, "link"), "");
}

TEST_F(FilesTest, ResolveContainedPathMakesRelativeBaseAbsolute) {
  std::string cwd = fs::current_path().string();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // sub need not exist: only the candidate itself is looked at, with lstat.
  EXPECT_EQ(resolveContainedPath("sub", "x"), dir_ + "/sub/x");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST_F(FilesTest, AbsolutePathCleansLikeTheLexicalRules) {
  struct Case {
    const char* in;
    const char* want;
  };
  // ".." at the root stays at the root, while "..." and "..b" are kept as ordinary names.
  for (const Case& c : std::initializer_list<Case>{{"/a/b", "/a/b"},
                                                   {"//a//b/", "/a/b"},
                                                   {"/a/./b/.", "/a/b"},
                                                   {"/a/b/..", "/a"},
                                                   {"/a/b/../../..", "/"},
                                                   {"/..", "/"},
                                                   {"///", "/"},
                                                   {"/a/.../b", "/a/.../b"},
                                                   {"/a/..b/c", "/a/..b/c"}}) {
    // value_or("error") turns a failed call into a visible mismatch instead of an exception.
    EXPECT_EQ(absolutePath(c.in).value_or("error"), c.want) << c.in;
  }
  EXPECT_FALSE(absolutePath("").has_value());

  std::string cwd = fs::current_path().string();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  EXPECT_EQ(absolutePath("x/../y/.").value_or("error"), dir_ + "/y");
  EXPECT_EQ(absolutePath(".").value_or("error"), dir_);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  // The contained path sits below the cleaned base.
  EXPECT_EQ(resolveContainedPath(dir_ + "//sub/../.", "x.json"), dir_ + "/x.json");
}

TEST(NormalizeRelativePath, ResolvesStepsAndRefusesToClimbOut) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"a/./b/../c.md", "a/c.md"}, {"/a//b.md", "a/b.md"}, {"a/b/../..", ""},
      {".", ""},                   {"a/../../b.md", std::nullopt}, {"../a", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(files::normalizeRelativePath(path), want) << path;
}

TEST_F(FilesTest, AtomicWriteCreatesParentsAndLeavesNoTemporaryFile) {
  std::string path = dir_ + "/a/b/file.json";
  ASSERT_TRUE(atomicWriteFile(path, "one").has_value());
  ASSERT_TRUE(atomicWriteFile(path, "two").has_value());
  EXPECT_EQ(readFile(path).value(), "two");
  // Exactly one entry, file.json, shows that no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/a/b"), fs::directory_iterator()), 1);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(FilesTest, AtomicWriteReportsFailure) {
  ASSERT_TRUE(atomicWriteFile(dir_ + "/plain", "x").has_value());
  // A parent that is a file cannot be created as a directory.
  auto r = atomicWriteFile(dir_ + "/plain/child", "x");
  EXPECT_FALSE(r.has_value());
}

// A commit the calling thread no longer wants leaves the old file and no
// temporary one; plain writes and other threads do not consult the check.
TEST_F(FilesTest, CommitAbandonedWhenNoLongerWanted) {
  std::string path = dir_ + "/m.json";
  ASSERT_TRUE(atomicWriteFile(path, "old").has_value());
  int asked = 0;
  // A check that counts how often it is asked and always says no.
  auto no = [](void* n) { ++*static_cast<int*>(n); return false; };
  {
    ScopedCommitCheck check(no, &asked);
    auto r = atomicCommitFile(path, "new");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kCommitAbandoned);
    EXPECT_TRUE(atomicWriteFile(dir_ + "/other", "x").has_value());
    // The check is thread-local, so the commit on another thread sees none and succeeds.
    std::thread([&] { EXPECT_TRUE(atomicCommitFile(dir_ + "/third", "x").has_value()); }).join();
  }
  // Only the commit on this thread asked; the plain write did not.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(readFile(path).value(), "old");
  // Three entries, m.json, other and third: the abandoned commit left no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
  ASSERT_TRUE(atomicCommitFile(path, "new").has_value());  // the guard is gone
  EXPECT_EQ(readFile(path).value(), "new");
}

TEST_F(FilesTest, CreatedDirectoriesAreNotWritableByOthersWhateverTheUmask) {
  // With umask 0 the modes come out exactly as passed to mkdir; the umask is restored before any
  // ASSERT could end the test.
  mode_t old = umask(0);
  auto written = atomicWriteFile(dir_ + "/a/b/file.json", "x");
  auto made = makeDirs(dir_ + "/c/d");
  umask(old);
  ASSERT_TRUE(written.has_value());
  ASSERT_TRUE(made.has_value());
  for (const char* sub : {"/a", "/a/b", "/c", "/c/d"}) {
    struct stat st;
    ASSERT_EQ(stat((dir_ + sub).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << sub;
  }
  // Existing directories succeed again without change.
  EXPECT_TRUE(makeDirs(dir_ + "/c/d").has_value());
  // A path running through a regular file cannot be made.
  EXPECT_FALSE(makeDirs(dir_ + "/a/b/file.json/e").has_value());
}

TEST_F(FilesTest, FailedWriteRemovesTheTemporaryFile) {
  // A file-size limit makes the write fail after the temporary file exists;
  // the child reports what it saw through its exit status.
  std::string target = dir_ + "/big.json";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Ignoring SIGXFSZ makes the oversized write fail with an error instead of killing the child.
    signal(SIGXFSZ, SIG_IGN);
    // A 4096-byte limit against a 100000-byte write makes it fail after the temporary file exists.
    struct rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto r = atomicWriteFile(target, std::string(100000, 'x'));
    // Exit status 0 means the write failed as wanted; _exit skips the child's copies of the test's
    // exit handlers.
    _exit(r.has_value() ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed";
  // No entries at all: neither the target nor the temporary file remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0);
}

TEST_F(FilesTest, IsFileAndIsDirFollowLinks) {
  ASSERT_TRUE(atomicWriteFile(dir_ + "/f", "x").has_value());
  ASSERT_EQ(symlink((dir_ + "/f").c_str(), (dir_ + "/lf").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/missing").c_str(), (dir_ + "/dangling").c_str()), 0);
  EXPECT_TRUE(isFile(dir_ + "/f"));
  EXPECT_TRUE(isFile(dir_ + "/lf"));
  // stat follows the link to a missing target and fails.
  EXPECT_FALSE(isFile(dir_ + "/dangling"));
  EXPECT_FALSE(isFile(dir_));
  EXPECT_TRUE(isDir(dir_));
  EXPECT_FALSE(isDir(dir_ + "/f"));
  // /dev/null is a character device, not a regular file.
  EXPECT_FALSE(isFile("/dev/null"));
}

}  // namespace
}  // namespace files
