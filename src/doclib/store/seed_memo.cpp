#include "doclib/store/seed_memo.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/files.h"

namespace doclib {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> gEnabled{false};
std::mutex gMu;
std::map<std::string, std::string> gClean;  // store key -> fingerprint of a clean check

void appendStat(std::string& out, const std::string& path) {
  struct stat st {};
  out += path;
  if (::lstat(path.c_str(), &st) != 0) {
    out += " -\n";
    return;
  }
  char line[128];
  std::snprintf(line, sizeof line, " %llu %lld %lld.%09ld %lld.%09ld\n", static_cast<unsigned long long>(st.st_ino),
                static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
  out += line;
}

std::string storeKey(const Store& store) { return store.DataDir + '\0' + store.RepoRoot; }

}  // namespace

void setSeedCheckMemo(bool on) {
  std::lock_guard lock(gMu);
  gEnabled = on;
  if (!on) gClean.clear();
}
bool seedCheckMemoEnabled() { return gEnabled; }

std::string seedCheckFingerprint(const Store& store) {
  std::string out;
  appendStat(out, store.SeedMarkerPath());
  appendStat(out, store.ManifestsDir());
  std::string library = files::joinPath(store.RepoRoot, "docs/library");
  appendStat(out, library);
  // Directories change when entries come or go; files when they are edited.
  std::error_code ec;
  fs::recursive_directory_iterator it(library, ec), end;
  for (; !ec && it != end; it.increment(ec)) appendStat(out, it->path().string());
  if (ec) out += "walk failed\n";
  appendStat(out, files::joinPath(store.RepoRoot, "docs/design"));
  appendStat(out, files::joinPath(store.RepoRoot, "docs/design/ui-style-guide.md"));
  return out;
}

bool seedCheckKnownClean(const Store& store, const std::string& fingerprint) {
  std::lock_guard lock(gMu);
  auto it = gClean.find(storeKey(store));
  return it != gClean.end() && it->second == fingerprint;
}

void rememberSeedCheckClean(const Store& store, std::string fingerprint) {
  std::lock_guard lock(gMu);
  gClean[storeKey(store)] = std::move(fingerprint);
}

}  // namespace doclib
