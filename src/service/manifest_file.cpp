#include "service/manifest_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/files.h"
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
  if (auto written = files::atomicWriteFile(file.path, *bytes); !written)
    return std::unexpected(ManifestError{500, "manifest_write_failed", written.error()});
  return {};
}

}  // namespace service
