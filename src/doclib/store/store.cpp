#include "doclib/store/store.h"

#include <filesystem>
#include <system_error>

#include "base/brand.h"
#include "base/files.h"
#include "base/utf8.h"

namespace doclib {

namespace fs = std::filesystem;

namespace {

bool isBlank(std::string_view s) { return utf8::trim(s).empty(); }

// How many directories each start directory may climb: itself plus five.
constexpr int kRepoSearchDepth = 6;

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
  store.RepoRoot = isBlank(repoRoot) ? DiscoverRepoRoot() : std::string(repoRoot);
  store.DataDir = isBlank(dataDir) ? defaultDataDir(store.RepoRoot) : std::string(dataDir);
  return store;
}

std::string discoverRepoRootFrom(const std::vector<std::string>& startDirs) {
  for (const std::string& start : startDirs) {
    fs::path dir(start);
    for (int i = 0; i < kRepoSearchDepth; ++i) {
      if (files::isDir((dir / "docs" / "library").string())) return dir.string();
      if (files::isDir((dir / "Resources" / "docs" / "library").string())) return (dir / "Resources").string();
      fs::path parent = dir.parent_path();
      if (parent == dir || parent.empty()) break;
      dir = parent;
    }
  }
  return "";
}

std::string installedRepoRoot(const std::string& exeDir) {
  if (exeDir.empty()) return "";
  fs::path root = fs::path(exeDir).parent_path() / "share" / std::string(brand::cliName());
  return files::isDir((root / "docs" / "library").string()) ? root.string() : "";
}

std::string DiscoverRepoRoot() {
  std::string fromEnv = files::getEnv("KELP_REPO_ROOT");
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
  for (const std::string& name : {product, std::string("Kelp"), std::string("Fennel")}) {
    std::string dir = files::joinPath(config, name);
    if (!name.empty() && files::isDir(dir)) return files::joinPath(dir, "backend");
  }
  return files::joinPath(files::joinPath(config, product), "backend");
}

}  // namespace doclib
