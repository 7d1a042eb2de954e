#include "doclib/search/file_checks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace doclib::search {
namespace {

std::string fileName(int i) { return std::string("f").append(std::to_string(i)); }

class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/file-checks-XXXXXX";
    path_ = mkdtemp(pattern);
    fd_ = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  ~Folder() {
    ::close(fd_);
    std::system(("rm -rf '" + path_ + "'").c_str());
  }
  int fd() const { return fd_; }
  void write(const std::string& name, const std::string& text) { std::ofstream(path_ + "/" + name) << text; }
  FileIdentity identity(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::stat((path_ + "/" + name).c_str(), &st), 0);
    return identityOf(st);
  }
  std::string path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  int fd_ = -1;
};

// More files than are checked at once, so that checks are reaped while
// others are asked for; one changed file anywhere fails the lot.
TEST(FileChecks, EveryFileMustBeWhatItWas) {
  Folder dir;
  constexpr int kFiles = 700;
  std::vector<FileIdentity> was;
  for (int i = 0; i < kFiles; ++i) {
    dir.write(fileName(i), std::string(static_cast<size_t>(i), 'x'));
    was.push_back(dir.identity(fileName(i)));
  }
  mkdir(dir.path("folder").c_str(), 0755);
  symlink(dir.path("f3").c_str(), dir.path("link").c_str());
  struct Case {
    const char* name;
    int changed;  // the file whose expected identity is not its own, or -1
    const char* asked;  // a name asked for in place of that file's, or null
    bool want;
  };
  const Case cases[] = {
      {"all unchanged", -1, nullptr, true},
      {"one early differs", 5, nullptr, false},
      {"one late differs", kFiles - 1, nullptr, false},
      {"missing", 300, "gone", false},
      {"a folder", 301, "folder", false},
      {"a link to the file is the file", 3, "link", true},
      {"empty name", 10, "", false},
  };
  for (const bool threaded : {true, false}) {
    for (const Case& c : cases) {
      FileChecks checks(threaded);
      bool refusedAtOnce = false;
      for (int i = 0; i < kFiles; ++i) {
        FileIdentity expected = was[static_cast<size_t>(i)];
        std::string name = fileName(i);
        if (i == c.changed) {
          if (c.asked) {
            name = c.asked;
          } else {
            expected.size += 1;
          }
        }
        refusedAtOnce = !checks.expect(dir.fd(), name, expected) || refusedAtOnce;
      }
      EXPECT_EQ(checks.allPassed(), c.want) << c.name << (threaded ? ", on a thread" : ", one by one");
      if (c.want) {
        EXPECT_FALSE(refusedAtOnce) << c.name;
      }
    }
  }
}

// A file changed after it was asked for but before the answer is read may
// be seen either way; one changed before it was asked for always is.
TEST(FileChecks, SeesAChangeMadeBeforeTheCheck) {
  Folder dir;
  dir.write("a", "one");
  const FileIdentity was = dir.identity("a");
  dir.write("a", "one more");
  for (const bool threaded : {true, false}) {
    FileChecks checks(threaded);
    for (int i = 0; i < 100; ++i) (void)checks.expect(dir.fd(), "a", was);
    EXPECT_FALSE(checks.allPassed());
  }
}

}  // namespace
}  // namespace doclib::search
