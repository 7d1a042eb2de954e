#include "doclib/store/seed_memo.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/files.h"
#include "doclib/store/seed.h"

namespace doclib {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> gEnabled{false};
std::mutex gMu;
std::map<std::string, std::string> gClean;  // store key -> fingerprint text of a clean check

int64_t nanos(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

void appendStat(SeedFingerprint& fp, const std::string& path) {
  struct stat st {};
  std::string& out = fp.text;
  out += path;
  // Followed like the check's own reads follow them: a shipped document may
  // be a link, and editing its target must show.
  if (::stat(path.c_str(), &st) != 0) {
    out += " -\n";
    return;
  }
  char line[128];
  std::snprintf(line, sizeof line, " %llu %lld %lld.%09ld %lld.%09ld\n", static_cast<unsigned long long>(st.st_ino),
                static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
  out += line;
  fp.newestNanos = std::max({fp.newestNanos, nanos(st.st_mtim), nanos(st.st_ctim)});
}

std::string storeKey(const Store& store) { return store.DataDir + '\0' + store.RepoRoot; }

}  // namespace

void setSeedCheckMemo(bool on) {
  std::lock_guard lock(gMu);
  gEnabled = on;
  if (!on) gClean.clear();
}
bool seedCheckMemoEnabled() { return gEnabled; }

SeedFingerprint seedCheckFingerprint(const Store& store) {
  SeedFingerprint out;
  appendStat(out, store.SeedMarkerPath());
  appendStat(out, store.ManifestsDir());
  // The manifests of shipped documents are the ones the check compares with
  // the shipped versions. Replacing one renames into the directory, but an
  // edit in place only shows on the file itself.
  if (std::optional<SeedMarker> marker = readSeedMarker(store)) {
    for (const std::string& id : marker->seeded_doc_ids) {
      std::string manifest = files::resolveContainedPath(store.ManifestsDir(), id + ".json");
      if (!manifest.empty()) appendStat(out, manifest);
    }
  }
  std::string library = files::joinPath(store.RepoRoot, "docs/library");
  appendStat(out, library);
  // Directories change when entries come or go; files when they are edited.
  std::error_code ec;
  fs::recursive_directory_iterator it(library, ec), end;
  for (; !ec && it != end; it.increment(ec)) appendStat(out, it->path().string());
  if (ec) out.text += "walk failed\n";
  appendStat(out, files::joinPath(store.RepoRoot, "docs/design"));
  appendStat(out, files::joinPath(store.RepoRoot, "docs/design/ui-style-guide.md"));
  return out;
}

bool seedCheckKnownClean(const Store& store, const SeedFingerprint& fingerprint) {
  std::lock_guard lock(gMu);
  auto it = gClean.find(storeKey(store));
  return it != gClean.end() && it->second == fingerprint.text;
}

bool fingerprintSettled(const SeedFingerprint& fingerprint) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return fingerprint.newestNanos <= nanos(now) - 1000000000;
}

void rememberSeedCheckClean(const Store& store, SeedFingerprint fingerprint) {
  if (!fingerprintSettled(fingerprint)) return;
  std::lock_guard lock(gMu);
  gClean[storeKey(store)] = std::move(fingerprint.text);
}

}  // namespace doclib
