/*
 * Tests where a store keeps its data and how it finds its library: the fixed layout, how NewStore
 * treats given and blank values, the writability check, the default data directory rules and
 * repository discovery. Variables are set per test through ScopedEnv, and files live in a
 * ScratchDir, so each case builds exactly the folders it needs.
 */
#include "doclib/store/store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/brand.h"
#include "doclib/store/store_test_util.h"

namespace doclib {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;

TEST(Store, LayoutBelowTheDataDirectory) {
  Store s{"/d", "/r"};
  EXPECT_EQ(s.RootDir(), "/d/doc-library");
  EXPECT_EQ(s.BlobsDir(), "/d/doc-library/blobs/sha256");
  EXPECT_EQ(s.ManifestsDir(), "/d/doc-library/manifests");
  EXPECT_EQ(s.SeedMarkerPath(), "/d/doc-library/.seeded");
  EXPECT_EQ(s.IndexPath(), "/d/doc-library/index.json");
  // Without a data directory the paths are relative to the working directory.
  EXPECT_EQ(Store{}.RootDir(), "doc-library");
}

TEST(Store, NewStoreKeepsGivenValuesUntrimmed) {
  // Explicit values are kept exactly as given, surrounding blanks included.
  Store s = NewStore(" /d ", " /r ");
  EXPECT_EQ(s.DataDir, " /d ");
  EXPECT_EQ(s.RepoRoot, " /r ");
}

TEST(Store, NewStoreFillsBlanksFromTheEnvironment) {
  ScopedEnv repo("KELP_REPO_ROOT", "  /from/env  ");
  ScopedEnv data("KELP_DATA_DIR", "   ");
  ScopedEnv fennel("FENNEL_DATA_DIR", " /x ");
  // Blank arguments trigger discovery. The repository setting is trimmed, and the whitespace-only
  // data setting counts as unset, so the second variable supplies the directory.
  Store s = NewStore(" ", "\t");
  EXPECT_EQ(s.RepoRoot, "/from/env");
  EXPECT_EQ(s.DataDir, "/x");
}

TEST(Store, DataDirWritable) {
  ScratchDir tmp;
  tmp.write("file", "x");
  // Folders not created yet count as writable when the nearest one above
  // them that exists is.
  for (const std::string& dir : {tmp.path(), tmp.sub("new/data")}) {
    DataDirStatus ok = checkDataDirWritable(Store{dir, ""});
    EXPECT_TRUE(ok.writable) << dir << ": " << ok.message;
    EXPECT_EQ(ok.error_code, "");
  }

  DataDirStatus none = checkDataDirWritable(Store{"", ""});
  EXPECT_FALSE(none.writable);
  EXPECT_EQ(none.error_code, "data_dir_unavailable");
  EXPECT_NE(none.message.find("KELP_DATA_DIR"), std::string::npos) << none.message;

  // A file where the manifests folder belongs makes DATA/data fail. DATA/file/data fails because
  // one of its path components is a file.
  tmp.write("data/doc-library/manifests", "not a folder");
  for (const std::string& dir : {tmp.sub("file/data"), tmp.sub("data")}) {
    DataDirStatus bad = checkDataDirWritable(Store{dir, ""});
    EXPECT_FALSE(bad.writable) << dir;
    EXPECT_EQ(bad.error_code, "data_dir_unwritable");
    EXPECT_TRUE(bad.message.starts_with("The data directory '" + dir + "' ")) << bad.message;
    EXPECT_NE(bad.message.find("Set KELP_DATA_DIR to a writable directory."), std::string::npos);
  }
}

TEST(Store, DefaultDataDirRules) {
  ScratchDir tmp;
  ScopedEnv data("KELP_DATA_DIR", nullptr);
  ScopedEnv fennel("FENNEL_DATA_DIR", nullptr);
  ScopedEnv home("HOME", tmp.sub("home").c_str());
  ScopedEnv xdg("XDG_CONFIG_HOME", tmp.sub("config").c_str());
  const std::string product(brand::productName());

  // A development checkout (package.json in the root) keeps data beside it...
  std::string checkout = tmp.sub("checkout");
  tmp.write("checkout/package.json", "{}");
  EXPECT_EQ(defaultDataDir(checkout), checkout + "/artifacts");
  // ...but not when it lies in an application bundle's resources.
  std::string bundle = tmp.sub("X.app/Contents/Resources");
  tmp.write("X.app/Contents/Resources/package.json", "{}");
  // The bundle path stops package.json from counting, so the data lands in the product's folder
  // inside the configuration directory, which need not exist yet.
  EXPECT_EQ(defaultDataDir(bundle), tmp.sub("config/" + product + "/backend"));

  // An existing older folder is reused; the product's own name wins over it.
  std::filesystem::create_directories(tmp.sub("config/Fennel"));
  // Each folder created below outranks the ones before it: an older name is reused, and the
  // product's own name wins once it is present.
  EXPECT_EQ(defaultDataDir(""), tmp.sub("config/Fennel/backend"));
  std::filesystem::create_directories(tmp.sub("config/Kelp"));
  EXPECT_EQ(defaultDataDir(""), tmp.sub("config/Kelp/backend"));
  std::filesystem::create_directories(tmp.sub("config/" + product));
  EXPECT_EQ(defaultDataDir(""), tmp.sub("config/" + product + "/backend"));

  // No configuration directory: the home directory; neither: nothing.
  {
    ScopedEnv noXdg("XDG_CONFIG_HOME", "relative/config");
    // A relative configuration directory is refused, so the data goes to a folder directly in the
    // home directory.
    EXPECT_EQ(defaultDataDir(""), tmp.sub("home/.nuv-coding"));
  }
  {
    ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv noHome("HOME", nullptr);
    EXPECT_EQ(defaultDataDir(""), "");
  }
}

TEST(Store, DiscoversTheRepositoryRootUpToFiveLevelsUp) {
  ScratchDir tmp;
  std::filesystem::create_directories(tmp.sub("repo/docs/library"));
  std::string five = tmp.sub("repo/a/b/c/d/e");
  std::string six = tmp.sub("repo/a/b/c/d/e/f");
  std::filesystem::create_directories(six);
  // Five levels down, the sixth check reaches repo; six levels down, the search runs out first.
  EXPECT_EQ(discoverRepoRootFrom({five}), tmp.sub("repo"));
  EXPECT_EQ(discoverRepoRootFrom({six}), "");
  // The first start directory that finds one wins; the later one is tried next.
  EXPECT_EQ(discoverRepoRootFrom({six, tmp.sub("repo/a")}), tmp.sub("repo"));
}

TEST(Store, DiscoversTheResourcesOfAnApplicationBundle) {
  ScratchDir tmp;
  std::filesystem::create_directories(tmp.sub("X.app/Contents/Resources/docs/library"));
  std::filesystem::create_directories(tmp.sub("X.app/Contents/MacOS"));
  EXPECT_EQ(discoverRepoRootFrom({tmp.sub("X.app/Contents/MacOS")}), tmp.sub("X.app/Contents/Resources"));
}

TEST(Store, FindsTheLibraryOfAnInstalledLayout) {
  ScratchDir tmp;
  std::filesystem::create_directories(tmp.sub("usr/bin"));
  EXPECT_EQ(installedRepoRoot(tmp.sub("usr/bin")), "");
  std::string shared = tmp.sub("usr/share/") + std::string(brand::cliName());
  std::filesystem::create_directories(shared + "/docs/library");
  EXPECT_EQ(installedRepoRoot(tmp.sub("usr/bin")), shared);
  // Only the share folder beside the executable's own folder counts.
  EXPECT_EQ(installedRepoRoot(tmp.sub("usr/bin/deeper")), "");
  EXPECT_EQ(installedRepoRoot(""), "");
}

TEST(Store, DiscoverRepoRootPrefersTheSetting) {
  ScopedEnv repo("KELP_REPO_ROOT", " /somewhere ");
  EXPECT_EQ(DiscoverRepoRoot(), "/somewhere");
}

}  // namespace
}  // namespace doclib
