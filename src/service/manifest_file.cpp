#include "service/manifest_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "base/files.h"
#include "doclib/intake/leftovers.h"
#include "project/paths.h"

namespace service {

namespace {

namespace fs = std::filesystem;

ManifestError notRegular(const std::string& path) {
  return {409, "manifest_not_regular_file",
          path + " is not a regular file (a link, a pipe or a directory); it is left as it is."};
}

ManifestError notAnObject(const std::string& path) {
  return {409, "manifest_invalid", path + " does not hold a JSON object; fix or remove it by hand."};
}

// Reads a regular file without following a link and without blocking on a
// pipe put there after the check.
std::expected<std::string, ManifestError> readRegular(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(notRegular(path));
    return std::unexpected(ManifestError{500, "manifest_unreadable", "cannot open " + path});
  }
  struct stat st;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::string text;
  char buf[65536];
  while (regular) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::unexpected(ManifestError{500, "manifest_unreadable", "cannot read " + path});
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!regular) return std::unexpected(notRegular(path));
  return text;
}

// Nothing when there is no entry at path; the manifest when it is a regular
// file holding an object; an error for anything else.
std::expected<std::optional<ManifestFile>, ManifestError> loadAt(const std::string& dir) {
  std::string path = files::joinPath(dir, project::kManifestName);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<ManifestFile>();
    return std::unexpected(ManifestError{500, "manifest_unreadable", "cannot examine " + path});
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(notRegular(path));
  auto text = readRegular(path);
  if (!text) return std::unexpected(text.error());
  auto value = json::parse(*text);
  if (!value || !value->isObject()) return std::unexpected(notAnObject(path));
  return ManifestFile{dir, path, std::move(value->asObject())};
}

// Removes the temporary files of this manifest that a killed write left
// beside it, once nothing has written to them for as long as the store
// waits for its own. Only names of the manifest's own temporaries are
// touched: the rest of the project is not ours.
void sweepStaleTemporaries(const std::string& manifestPath) {
  fs::path path(manifestPath);
  std::string dir = path.parent_path().string();
  std::string prefix = path.filename().string() + ".tmp.";
  std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(doclib::kStaleTemporaryAge.count());
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* d = ::fdopendir(dirFd);
  if (!d) {
    ::close(dirFd);
    return;
  }
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix) || !doclib::isTemporaryFileName(name)) continue;
    struct stat st;
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtime < cutoff) ::unlinkat(dirFd, e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

std::expected<std::optional<ManifestFile>, ManifestError> manifestIn(const std::string& dir) {
  return loadAt(project::absolutePath(dir));
}

std::expected<std::optional<ManifestFile>, ManifestError> locateManifest(const std::string& dir) {
  fs::path current(project::absolutePath(dir));
  for (int level = 0; level < 3; ++level) {
    auto found = loadAt(current.string());
    if (!found || *found) return found;
    fs::path parent = current.parent_path();
    if (parent == current || parent.empty()) break;
    current = parent;
  }
  return std::optional<ManifestFile>();
}

std::expected<void, ManifestError> writeManifest(const ManifestFile& file) {
  auto bytes = json::marshalNoEscape(json::Value(file.manifest), true);
  if (!bytes) return std::unexpected(ManifestError{500, "manifest_encode_failed", bytes.error()});
  // The rename would replace a link or a pipe put there since the read; such
  // an entry is left alone.
  struct stat st;
  if (::lstat(file.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::unexpected(notRegular(file.path));
  sweepStaleTemporaries(file.path);
  if (auto written = files::atomicCommitFile(file.path, *bytes); !written) {
    if (written.error() == files::kCommitAbandoned)
      return std::unexpected(ManifestError{503, "write_abandoned", written.error()});
    return std::unexpected(ManifestError{500, "manifest_write_failed", written.error()});
  }
  return {};
}

}  // namespace service
