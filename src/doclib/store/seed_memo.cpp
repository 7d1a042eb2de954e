#include "doclib/store/seed_memo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/files.h"
#include "doclib/store/file_identity.h"
#include "doclib/store/seed_marker.h"

namespace doclib {

namespace {

std::atomic<bool> gEnabled{false};
std::mutex gMu;
struct CleanCheck {
  std::string text;
  std::vector<std::string> probes;
};
std::map<std::string, CleanCheck> gClean;  // store key -> a clean check

void appendNumber(std::string& out, int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void appendTime(std::string& out, const struct timespec& t) {
  appendNumber(out, t.tv_sec);
  char frac[10] = {'.'};
  long n = t.tv_nsec;
  for (int i = 9; i >= 1; --i, n /= 10) frac[i] = static_cast<char>('0' + n % 10);
  out.append(frac, sizeof frac);
}

// One line of the fingerprint: the label, then identity, size and change
// times of what rc and st describe, or "-" when it could not be examined.
void appendLine(SeedFingerprint& fp, std::string_view label, int rc, const struct stat& st) {
  std::string& out = fp.text;
  out += label;
  if (rc != 0) {
    out += " -\n";
    return;
  }
  out += ' ';
  appendNumber(out, static_cast<int64_t>(st.st_ino));
  out += ' ';
  appendNumber(out, static_cast<int64_t>(st.st_size));
  out += ' ';
  appendTime(out, st.st_mtim);
  out += ' ';
  appendTime(out, st.st_ctim);
  out += '\n';
  fp.newestNanos = std::max({fp.newestNanos, nanosOf(st.st_mtim), nanosOf(st.st_ctim)});
}

void appendStat(SeedFingerprint& fp, const std::string& path) {
  struct stat st {};
  // Followed like the check's own reads follow them: a shipped document may
  // be a link, and editing its target must show.
  int rc = ::stat(path.c_str(), &st);
  appendLine(fp, path, rc, st);
}

// A seeded id's manifest, where the check looks for it: a name that
// resolveContainedPath refuses is left out, and so is a link there.
void appendSeededManifest(SeedFingerprint& fp, const std::string& manifestsDir, const std::string& id) {
  std::string name = id + ".json";
  if (!files::isPlainComponent(name)) return;
  std::string path = files::joinPath(manifestsDir, name);
  struct stat st {};
  int rc = ::lstat(path.c_str(), &st);
  if (rc == 0 && S_ISLNK(st.st_mode)) return;
  appendLine(fp, path, rc, st);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Every entry below root (labelled by its path relative to root), descending
// into real directories and not into links to them. One directory is open at
// a time. A tree that could not be read in full leaves the fingerprint
// incomplete; a root that does not exist is simply empty.
void appendTree(SeedFingerprint& fp, const std::string& root) {
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    std::string rel = std::move(pending.back());
    pending.pop_back();
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (rel.empty() ? 0 : O_NOFOLLOW);
    int fd = ::open(rel.empty() ? root.c_str() : files::joinPath(root, rel).c_str(), flags);
    if (fd < 0) {
      if (!(rel.empty() && (errno == ENOENT || errno == ENOTDIR))) fp.complete = false;
      continue;
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
      ::close(fd);
      fp.complete = false;
      continue;
    }
    errno = 0;
    while (const dirent* e = ::readdir(dir.get())) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string entry = rel.empty() ? std::string(name) : files::joinPath(rel, name);
      struct stat st {};
      int rc = ::fstatat(fd, e->d_name, &st, 0);
      appendLine(fp, entry, rc, st);
      bool realDir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat own {};
        realDir = ::fstatat(fd, e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(own.st_mode);
      }
      if (realDir) pending.push_back(std::move(entry));
      errno = 0;
    }
    if (errno != 0) fp.complete = false;
  }
}

std::string storeKey(const Store& store) { return store.DataDir + '\0' + store.RepoRoot; }

}  // namespace

void setSeedCheckMemo(bool on) {
  std::lock_guard lock(gMu);
  gEnabled = on;
  if (!on) gClean.clear();
}
bool seedCheckMemoEnabled() { return gEnabled; }

bool seedCheckProbe(SeedFingerprint& fp, const std::string& path) {
  struct stat st {};
  int rc = ::stat(path.c_str(), &st);
  appendLine(fp, "source " + path, rc, st);
  fp.probes.push_back(path);
  return rc == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> rememberedSeedCheckProbes(const Store& store) {
  std::lock_guard lock(gMu);
  auto it = gClean.find(storeKey(store));
  return it == gClean.end() ? std::vector<std::string>() : it->second.probes;
}

SeedFingerprint seedCheckFingerprint(const Store& store, const std::vector<std::string>& probes) {
  SeedFingerprint out;
  out.text.reserve(4096);
  std::string manifests = store.ManifestsDir();
  appendStat(out, store.SeedMarkerPath());
  appendStat(out, manifests);
  // The manifests of shipped documents are the ones the check compares with
  // the shipped versions. Replacing one renames into the directory, but an
  // edit in place only shows on the file itself.
  if (std::optional<SeedMarker> marker = readSeedMarker(store)) {
    for (const std::string& id : marker->seeded_doc_ids) appendSeededManifest(out, manifests, id);
    out.seededIds = std::move(marker->seeded_doc_ids);
  }
  std::string library = files::joinPath(store.RepoRoot, "docs/library");
  appendStat(out, library);
  // Directories change when entries come or go; files when they are edited.
  appendTree(out, library);
  appendStat(out, files::joinPath(store.RepoRoot, "docs/design"));
  appendStat(out, files::joinPath(store.RepoRoot, "docs/design/ui-style-guide.md"));
  for (const std::string& path : probes) (void)seedCheckProbe(out, path);
  return out;
}

bool seedCheckKnownClean(const Store& store, const SeedFingerprint& fingerprint) {
  std::lock_guard lock(gMu);
  auto it = gClean.find(storeKey(store));
  return it != gClean.end() && it->second.text == fingerprint.text;
}

bool fingerprintSettled(const SeedFingerprint& fingerprint) {
  if (!fingerprint.complete) return false;
  return fingerprint.newestNanos <= nowNanos() - 1000000000;
}

void rememberSeedCheckClean(const Store& store, SeedFingerprint fingerprint, bool requireSettled) {
  if (!fingerprint.complete || (requireSettled && !fingerprintSettled(fingerprint))) return;
  std::lock_guard lock(gMu);
  gClean[storeKey(store)] = {std::move(fingerprint.text), std::move(fingerprint.probes)};
}

}  // namespace doclib
