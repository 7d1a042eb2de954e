/*
 * Tests DirWatch against real folders made under a fresh temporary directory for each test and
 * removed afterwards. Each test builds a DirWatch over one or more folders, changes files through
 * std::filesystem, then reads generation() or changedSince() to see which changes moved the
 * generation, which names were reported, and when the watch refused to answer. The moved() helper
 * carries the last generation seen from call to call, so each check compares against the state
 * after the previous step.
 */
#include "base/dir_watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>

namespace files {
namespace {

namespace fs = std::filesystem;

class DirWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable buffer;
    // afterwards tmpl holds the name of the folder it created.
    std::string tmpl = (fs::temp_directory_path() / "dace-watch-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }

  // Whether the generation moved since `before`, which it then becomes.
  bool moved(DirWatch& watch, uint64_t& before) {
    std::optional<uint64_t> now = watch.generation();
    // A missing generation fails the test but counts here as no move, and before is left
    // unchanged.
    EXPECT_TRUE(now.has_value());
    bool changed = now && *now != before;
    if (now) before = *now;
    return changed;
  }

  fs::path dir_;
};

TEST_F(DirWatchTest, EveryKindOfChangeMovesTheGenerationAndNothingElseDoes) {
  fs::create_directories(dir_ / "lib" / "a");
  write(dir_ / "lib" / "a" / "one.json", "1");
  // lib is recursive and ignores names starting with "derived", so the later derived.sqlite write
  // must not count.
  DirWatch watch({{(dir_ / "lib").string(), true, {"derived"}}});
  std::optional<uint64_t> first = watch.generation();
  ASSERT_TRUE(first.has_value());
  uint64_t gen = *first;
  // Two reads with nothing in between must give the same value.
  EXPECT_FALSE(moved(watch, gen)) << "nothing changed";

  struct Step {
    const char* label;
    std::function<void()> change;
    bool counts;
  };
  // The steps run in order and build on each other: the rename needs two.json from "new file", and
  // the new subfolder must already be watched for its file to count.
  const Step steps[] = {
      {"edit in place below", [&] { write(dir_ / "lib" / "a" / "one.json", "2"); }, true},
      {"attributes", [&] { fs::last_write_time(dir_ / "lib" / "a" / "one.json", fs::file_time_type::clock::now()); },
       true},
      {"new file", [&] { write(dir_ / "lib" / "two.json", "x"); }, true},
      {"rename", [&] { fs::rename(dir_ / "lib" / "two.json", dir_ / "lib" / "a" / "two.json"); }, true},
      {"removal", [&] { fs::remove(dir_ / "lib" / "a" / "two.json"); }, true},
      {"ignored name", [&] { write(dir_ / "lib" / "derived.sqlite", "x"); }, false},
      {"new subfolder", [&] { fs::create_directories(dir_ / "lib" / "b"); }, true},
      {"file in the new subfolder", [&] { write(dir_ / "lib" / "b" / "three.json", "3"); }, true},
      {"subfolder removed", [&] { fs::remove_all(dir_ / "lib" / "b"); }, true},
      {"outside the folder", [&] { write(dir_ / "elsewhere.json", "x"); }, false},
      {"nothing", [] {}, false},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(moved(watch, gen), step.counts) << step.label;
  }
  // bump() moves the generation with no file changed at all.
  watch.bump();
  EXPECT_TRUE(moved(watch, gen)) << "a write of this process";
}

// The entries changed since a generation are named only while every change
// since can be: a change below a subfolder, a bump or a forgotten
// generation names nothing.
TEST_F(DirWatchTest, ChangesAreNamedOnlyWhenEveryOneIsKnown) {
  fs::create_directories(dir_ / "lib" / "sub");
  write(dir_ / "lib" / "one.json", "1");
  DirWatch watch({{(dir_ / "lib").string(), true, {"derived"}}});
  const uint64_t start = watch.generation().value();
  // Nothing changed since the present generation gives an empty set, not nothing.
  EXPECT_EQ(watch.changedSince(start), std::set<std::string>{});

  write(dir_ / "lib" / "one.json", "2");
  const uint64_t afterEdit = watch.generation().value();
  write(dir_ / "lib" / "two.json", "x");
  fs::rename(dir_ / "lib" / "two.json", dir_ / "lib" / "three.json");
  write(dir_ / "lib" / "derived.sqlite", "x");
  const uint64_t afterRename = watch.generation().value();
  // The rename names both its old and its new name; derived.sqlite is left out because it is
  // ignored.
  EXPECT_EQ(watch.changedSince(start), (std::set<std::string>{"one.json", "three.json", "two.json"}));
  EXPECT_EQ(watch.changedSince(afterEdit), (std::set<std::string>{"three.json", "two.json"}));
  EXPECT_EQ(watch.changedSince(afterRename), std::set<std::string>{});

  write(dir_ / "lib" / "sub" / "four.json", "4");
  const uint64_t afterSub = watch.generation().value();
  // The write inside sub makes every earlier generation unnameable, not just the one it happened
  // in.
  EXPECT_FALSE(watch.changedSince(afterRename).has_value()) << "a change below a subfolder";
  watch.bump();
  EXPECT_FALSE(watch.changedSince(afterSub).has_value()) << "a write of this process";

  const uint64_t fresh = watch.generation().value();
  // Forty generations, each with a change; the test relies on fewer than forty being remembered,
  // so fresh has been forgotten.
  for (int i = 0; i < 40; ++i) {
    write(dir_ / "lib" / "one.json", std::to_string(i));
    (void)watch.generation();
  }
  EXPECT_FALSE(watch.changedSince(fresh).has_value()) << "too long ago";
}

TEST_F(DirWatchTest, AFolderThatComesLaterIsWatchedFromThen) {
  fs::path lib = dir_ / "data" / "lib";
  // Neither data nor lib exists yet; dir_ is the nearest existing parent.
  DirWatch watch({{lib.string(), false, {}}});
  std::optional<uint64_t> first = watch.generation();
  ASSERT_TRUE(first.has_value());
  uint64_t gen = *first;
  write(dir_ / "unrelated", "x");
  // unrelated is not on the way down to lib, so it is not counted.
  EXPECT_FALSE(moved(watch, gen)) << "a sibling of the missing folder's parent";
  fs::create_directories(lib);
  EXPECT_TRUE(moved(watch, gen)) << "the folder appeared";
  write(lib / "one.json", "1");
  EXPECT_TRUE(moved(watch, gen)) << "a file in it";
  EXPECT_FALSE(moved(watch, gen));

  // Removed and made again, it is still watched.
  fs::remove_all(dir_ / "data");
  EXPECT_TRUE(moved(watch, gen));
  fs::create_directories(lib);
  // The result is not checked; the call only brings gen up to date before the write that is
  // checked.
  moved(watch, gen);
  write(lib / "two.json", "2");
  EXPECT_TRUE(moved(watch, gen));
  EXPECT_FALSE(moved(watch, gen));
}

TEST_F(DirWatchTest, NothingIsKnownWhileALinkLeadsOutOfTheFolders) {
  fs::create_directories(dir_ / "lib" / "sub");
  fs::create_directories(dir_ / "other");
  write(dir_ / "outside.json", "1");
  fs::create_directory_symlink(dir_ / "lib" / "sub", dir_ / "top");
  // The second folder is dir_ itself, not recursive, ignoring "outside"; the link top already sits
  // in it and points to a folder.
  DirWatch watch({{(dir_ / "lib").string(), true, {}}, {dir_.string(), false, {"outside"}}});
  EXPECT_TRUE(watch.generation().has_value()) << "a link to a folder where subfolders do not count";

  struct Case {
    const char* label;
    fs::path link;
    fs::path target;
  };
  // Each link is made, must make the answer nothing while it exists, then is removed and must
  // bring the answer back.
  const Case cases[] = {
      {"link to a file", dir_ / "lib" / "a.json", dir_ / "outside.json"},
      {"link to a folder below a recursive folder", dir_ / "lib" / "sub" / "more", dir_ / "other"},
      {"link to a file where subfolders do not count", dir_ / "b.json", dir_ / "outside.json"},
  };
  for (const Case& c : cases) {
    if (fs::is_directory(c.target)) fs::create_directory_symlink(c.target, c.link);
    else fs::create_symlink(c.target, c.link);
    EXPECT_FALSE(watch.generation().has_value()) << c.label;
    fs::remove(c.link);
    EXPECT_TRUE(watch.generation().has_value()) << c.label << ", removed";
  }

  // One found when the watch is set up counts as well.
  fs::create_symlink(dir_ / "outside.json", dir_ / "lib" / "c.json");
  // A new watch over lib alone finds c.json during set-up rather than through a notice.
  DirWatch later({{(dir_ / "lib").string(), true, {}}});
  EXPECT_FALSE(later.generation().has_value());
}

}  // namespace
}  // namespace files
