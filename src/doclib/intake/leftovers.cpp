/*
 * Deletes temporary files left behind by interrupted writes. isTemporaryFileName checks the
 * "<name>.tmp.<pid>.<hex8>" shape from the right-hand end. sweepDirectory goes through one
 * directory by its descriptor and unlinks regular files of that shape whose modification time is
 * before the cutoff. sweepStaleTemporaryFiles computes the cutoff once and adds up the counts for
 * the root, manifests and blobs directories.
 */
#include "doclib/intake/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "base/files.h"

namespace doclib {

namespace {

bool allOf(std::string_view s, bool (*pred)(char)) {
  // An empty run fails, so an empty pid as in "doc.json.tmp..0a1b2c3d" is rejected.
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

int64_t sweepDirectory(const std::string& dir, std::time_t cutoff) {
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  DIR* d = ::fdopendir(dirFd);
  if (!d) {
    ::close(dirFd);
    return 0;
  }
  int64_t removed = 0;
  while (const dirent* e = ::readdir(d)) {
    if (!isTemporaryFileName(e->d_name)) continue;
    struct stat st;
    // A link with a matching name is examined as a link and skipped; its target is never touched.
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtime >= cutoff) continue;
    if (::unlinkat(dirFd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace

bool isTemporaryFileName(std::string_view name) {
  // <name>.tmp.<pid>.<hex8>
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot - 1 != 8 || !allOf(name.substr(dot + 1), isLowerHex))
    return false;
  std::string_view rest = name.substr(0, dot);
  size_t pidDot = rest.rfind('.');
  if (pidDot == std::string_view::npos || !allOf(rest.substr(pidDot + 1), isDigit)) return false;
  rest = rest.substr(0, pidDot);
  // At least one character must come before ".tmp", so ".tmp.1.0a1b2c3d" is rejected.
  return rest.size() > 4 && rest.ends_with(".tmp");
}

int64_t sweepStaleTemporaryFiles(const Store& store, std::chrono::seconds maxAge) {
  if (store.DataDir.empty()) return 0;
  // With the default of 600 seconds, only files last modified more than ten minutes ago qualify.
  std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(maxAge.count());
  int64_t removed = 0;
  for (const std::string& dir : {store.RootDir(), store.ManifestsDir(), store.BlobsDir()})
    removed += sweepDirectory(dir, cutoff);
  return removed;
}

}  // namespace doclib
