/*
 * Locates the two folders a store needs and checks the data folder before anything is written.
 * NewStore discovers a blank repository root first, because the default data directory depends on
 * it. The repository search climbs from the executable's folder, then tries an installed share
 * folder, then climbs from the working directory. The layout methods only join fixed names below
 * DataDir and never touch the file system. checkDataDirWritable inspects the manifests and blobs
 * folders, or their nearest existing ancestors, without creating anything.
 */
#include "doclib/store/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/brand.h"
#include "base/files.h"
#include "base/utf8.h"

namespace doclib {

namespace fs = std::filesystem;

namespace {

// Whitespace-only settings and arguments count as unset throughout this file.
bool isBlank(std::string_view s) { return utf8::trim(s).empty(); }

// How many directories each start directory may climb: itself plus five.
constexpr int kRepoSearchDepth = 6;

// Reads the /proc/self/exe link and gives "" without it. canonical resolves any further links,
// falling back to the link target when that fails, and the folder holding the executable is
// returned.
std::string executableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "";
  fs::path resolved = fs::canonical(exe, ec);
  if (ec) resolved = exe;
  return resolved.parent_path().string();
}

std::string workingDir() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// The platform's per-user configuration directory, or "".
std::string userConfigDir() {
#ifdef __APPLE__
  std::string home = files::getEnv("HOME");
  return home.empty() ? std::string() : files::joinPath(home, "Library/Application Support");
#else
  std::string xdg = files::getEnv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is refused outright rather than replaced by HOME/.config.
  // defaultDataDir then falls back to a folder directly in the home directory.
  if (!xdg.empty()) return xdg.front() == '/' ? xdg : std::string();
  std::string home = files::getEnv("HOME");
  return home.empty() ? std::string() : files::joinPath(home, ".config");
#endif
}

}  // namespace

std::string Store::RootDir() const { return files::joinPath(DataDir, "doc-library"); }
std::string Store::BlobsDir() const { return files::joinPath(RootDir(), "blobs/sha256"); }
std::string Store::ManifestsDir() const { return files::joinPath(RootDir(), "manifests"); }
std::string Store::SeedMarkerPath() const { return files::joinPath(RootDir(), ".seeded"); }
std::string Store::IndexPath() const { return files::joinPath(RootDir(), "index.json"); }

Store NewStore(std::string_view dataDir, std::string_view repoRoot) {
  Store store;
  // The root is settled first because the default data directory depends on it.
  store.RepoRoot = isBlank(repoRoot) ? DiscoverRepoRoot() : std::string(repoRoot);
  store.DataDir = isBlank(dataDir) ? defaultDataDir(store.RepoRoot) : std::string(dataDir);
  return store;
}

std::string discoverRepoRootFrom(const std::vector<std::string>& startDirs) {
  for (const std::string& start : startDirs) {
    fs::path dir(start);
    // i runs from 0 to 5, covering the start folder and five folders above it. From repo/a/b/c/d/e
    // the sixth check reaches repo; from one level deeper it never does.
    for (int i = 0; i < kRepoSearchDepth; ++i) {
      if (files::isDir((dir / "docs" / "library").string())) return dir.string();
      // In an application bundle, the search from Contents/MacOS reaches Contents, and its
      // Resources folder becomes the root.
      if (files::isDir((dir / "Resources" / "docs" / "library").string())) return (dir / "Resources").string();
      fs::path parent = dir.parent_path();
      // Stops at the file system root, whose parent is itself, or at a relative path with no
      // parent left.
      if (parent == dir || parent.empty()) break;
      dir = parent;
    }
  }
  return "";
}

std::string installedRepoRoot(const std::string& exeDir) {
  if (exeDir.empty()) return "";
  // Goes one level up from the executable's folder, so PREFIX/bin gives PREFIX/share followed by
  // the command name.
  fs::path root = fs::path(exeDir).parent_path() / "share" / std::string(brand::cliName());
  return files::isDir((root / "docs" / "library").string()) ? root.string() : "";
}

std::string DiscoverRepoRoot() {
  std::string fromEnv = files::getEnv("KELP_REPO_ROOT");
  // The setting is trimmed, unlike values passed to NewStore.
  if (!isBlank(fromEnv)) return std::string(utf8::trim(fromEnv));
  std::string exe = executableDir();
  if (!exe.empty()) {
    if (std::string found = discoverRepoRootFrom({exe}); !found.empty()) return found;
    if (std::string installed = installedRepoRoot(exe); !installed.empty()) return installed;
  }
  std::string cwd = workingDir();
  return cwd.empty() ? "" : discoverRepoRootFrom({cwd});
}

std::string defaultDataDir(std::string_view repoRoot) {
  // The first non-blank of the two variables wins, trimmed.
  for (const char* name : {"KELP_DATA_DIR", "FENNEL_DATA_DIR"}) {
    std::string value = files::getEnv(name);
    if (!isBlank(value)) return std::string(utf8::trim(value));
  }
  std::string root(repoRoot);
  // A development checkout keeps its data beside the sources; an application
  // bundle's resources folder also holds package.json but is read-only.
  if (!root.empty() && files::isFile(files::joinPath(root, "package.json")) &&
      root.find(".app/Contents/Resources") == std::string::npos) {
    return files::joinPath(root, "artifacts");
  }
  std::string config = userConfigDir();
  if (config.empty()) {
    std::string home = files::getEnv("HOME");
    return home.empty() ? std::string() : files::joinPath(home, ".nuv-coding");
  }
  std::string product(brand::productName());
  // The first existing folder among the product's name and two older names is reused. The empty
  // check keeps a blank product name from matching the configuration folder itself. When none
  // exists, the product's folder is named anyway.
  for (const std::string& name : {product, std::string("Kelp"), std::string("Fennel")}) {
    std::string dir = files::joinPath(config, name);
    if (!name.empty() && files::isDir(dir)) return files::joinPath(dir, "backend");
  }
  return files::joinPath(files::joinPath(config, product), "backend");
}

namespace {

constexpr std::string_view kDataDirAdvice = "Set KELP_DATA_DIR to a writable directory.";

// Why nothing can be created at dir (or below it): "" when something can.
// A folder that does not exist yet is judged by the nearest one above it.
std::string unwritableReason(const std::string& dir) {
  // Climbs while stat reports the path as missing. Any other error, such as a file standing where
  // a folder is expected, is reported at once. For DATA/new/data, the walk may end at DATA, which
  // then decides the result.
  std::string path = dir;
  struct stat st;
  while (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return path + ": " + std::strerror(errno);
    std::string parent = fs::path(path).parent_path().string();
    if (parent.empty() || parent == path) return path + ": " + std::strerror(ENOENT);
    path = std::move(parent);
  }
  if (!S_ISDIR(st.st_mode)) return path + " is not a directory";
  // AT_EACCESS checks with the effective ids. Creating an entry needs both write and search
  // permission on the folder.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return path + ": " + std::strerror(errno);
  struct statvfs vfs;
  // A read-only mount refuses writes even when the permission bits allow them. A failing statvfs
  // is not treated as a problem.
  if (::statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) return path + ": " + std::strerror(EROFS);
  return "";
}

}  // namespace

DataDirStatus checkDataDirWritable(const Store& store) {
  if (isBlank(store.DataDir)) {
    return {false, "data_dir_unavailable",
            "The data directory of the document library could not be determined: neither KELP_DATA_DIR "
            "nor a home directory is set. " + std::string(kDataDirAdvice)};
  }
  // The data directory is made absolute first, so the climb can reach real parents; a relative
  // "data" would otherwise have none. The message still names the directory as given.
  auto abs = files::absolutePath(store.DataDir);
  std::string problem = abs ? std::string() : store.DataDir + ": " + abs.error();
  if (abs) {
    Store absolute{*abs, store.RepoRoot};
    // Manifests are checked before blobs, and only the first problem found is reported.
    for (const std::string& dir : {absolute.ManifestsDir(), absolute.BlobsDir()}) {
      problem = unwritableReason(dir);
      if (!problem.empty()) break;
    }
  }
  if (problem.empty()) return {true, "", ""};
  return {false, "data_dir_unwritable",
          "The data directory '" + store.DataDir + "' of the document library is not writable (" + problem +
              "); documents can be neither seeded nor imported there. " + std::string(kDataDirAdvice)};
}

}  // namespace doclib
