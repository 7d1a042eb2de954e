/*
 * Reads a document package from a directory without following symbolic links. readDirectoryPackage
 * opens the root by descriptor and reads the optional metadata file. A Walker then recurses in
 * byte-sorted name order, reading each regular file with openat relative to its parent's
 * descriptor. One byte budget starts at maxBytes and shrinks with each file read; each file is
 * read with the remaining budget as its own limit, so together they cannot exceed it. The first
 * symbolic link or oversize file stops the walk, and primaryIndex then picks the primary Markdown
 * file.
 */
#include "doclib/intake/package.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/utf8.h"

namespace doclib {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPackageMetadataName = "kelp-doc.json";

// Closes a descriptor when the scope ends.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted so that each descriptor is closed exactly once.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A large buffer is backed by huge pages where the system allows it: a
// 64 MiB document then costs a few dozen page faults instead of 16,384,
// which on a virtual machine is a large share of reading it.
void adviseHugePages(char* buf, size_t size) {
  // 2 MiB; buffers under four of these (8 MiB) are left alone.
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (size < 4 * kHuge) return;
  // Start rounds up to a 2 MiB boundary and end rounds down: a buffer at 1 MiB of 16 MiB ends at
  // 17 MiB, so 2 MiB to 16 MiB, 14 MiB in all, is advised.
  uintptr_t begin = (reinterpret_cast<uintptr_t>(buf) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(buf) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// An open with O_NOFOLLOW fails with ELOOP on a link, which marks the symlink flag; oversize -1
// means not a size error.
FileReadError platformError(int err) { return {std::strerror(err), err == ELOOP, -1}; }

FileReadError tooLarge(int64_t size, int64_t maxBytes) {
  return {"file of " + std::to_string(size) + " bytes, more than " + std::to_string(maxBytes) + " allowed", false, size};
}

// Reads everything from an open regular file, at most maxBytes. The size
// the file claims sizes the buffer only once it is known to be allowed: a
// sparse file can claim any size at all.
std::expected<std::string, FileReadError> readAll(int fd, int64_t maxBytes) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(platformError(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileReadError{"not a regular file", false, -1});
  // Checked before any allocation, so a sparse file that claims a huge size costs nothing.
  if (st.st_size > maxBytes) return std::unexpected(tooLarge(st.st_size, maxBytes));
  // Read exactly the size first (no reallocation of a large file), then
  // whatever a growing file added, in bounded pieces.
  std::string out;
  int readError = 0;
  // The returned count becomes the string's length, so a file that shrank after fstat yields the
  // shorter contents.
  out.resize_and_overwrite(static_cast<size_t>(st.st_size), [&](char* buf, size_t size) {
    adviseHugePages(buf, size);
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::read(fd, buf + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) readError = errno;
      // Zero means end of file, so a file that shrank stops the loop early.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  });
  if (readError) return std::unexpected(platformError(readError));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platformError(errno));
    }
    if (n == 0) break;
    // Checked before appending, so no more than maxBytes is ever held; the reported size is the
    // bytes so far plus this chunk, a lower bound.
    if (static_cast<int64_t>(out.size()) + n > maxBytes)
      return std::unexpected(tooLarge(static_cast<int64_t>(out.size()) + n, maxBytes));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// O_NOFOLLOW refuses a link that appears between looking and opening;
// O_NONBLOCK keeps a pipe swapped in from blocking the open.
std::expected<std::string, FileReadError> readEntry(int dirFd, const char* name, int64_t maxBytes) {
  Fd fd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // A link at the name fails here with ELOOP, which platformError turns into the symlink flag.
  if (!fd.ok()) return std::unexpected(platformError(errno));
  return readAll(fd.get(), maxBytes);
}

DocErrorEnvelope badRequest(std::string code, std::string message) {
  return DocErrorEnvelope::make(400, std::move(code), std::move(message));
}

DocErrorEnvelope symlinkRejected(const std::string& rel) {
  return badRequest("symlink_rejected", "Refusing to import symbolic link '" + rel + "'.");
}

// Entry names of an open directory in ascending byte order; empty when it
// cannot be listed.
std::vector<std::string> sortedNames(int dirFd) {
  std::vector<std::string> names;
  // closedir closes the descriptor it was given, so a duplicate is handed over and the caller's
  // dirFd stays open.
  int copy = ::dup(dirFd);
  if (copy < 0) return names;
  DIR* d = ::fdopendir(copy);
  if (!d) {
    ::close(copy);
    return names;
  }
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  // Sorting makes the walk order independent of the order readdir returns entries in.
  std::sort(names.begin(), names.end());
  return names;
}

struct Walker {
  std::vector<fileInput>& out;
  // Starts at maxBytes and is passed as the next file's limit.
  int64_t budget;  // bytes the files not read yet may still hold
  int64_t maxBytes;
  std::optional<DocErrorEnvelope> error;

  void walk(int dirFd, const std::string& prefix) {
    for (const std::string& name : sortedNames(dirFd)) {
      if (error) return;
      // Dot-names and the metadata file name are skipped at every depth, not just at the root.
      if (name.starts_with(".") || name == kPackageMetadataName) continue;
      struct stat st;
      // An entry that vanished after listing is skipped without an error.
      if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::string rel = prefix.empty() ? name : prefix + "/" + name;
      if (S_ISLNK(st.st_mode)) {
        error = symlinkRejected(rel);
        return;
      }
      if (S_ISDIR(st.st_mode)) {
        // If the directory is replaced by a link after fstatat, O_NOFOLLOW makes the open fail
        // with ELOOP; other open failures skip the subdirectory silently.
        Fd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.ok()) walk(sub.get(), rel);
        else if (errno == ELOOP) error = symlinkRejected(rel);
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;  // pipes, sockets, devices
      auto data = readEntry(dirFd, name.c_str(), budget);
      if (data) {
        budget -= static_cast<int64_t>(data->size());
        out.push_back({std::move(rel), std::move(*data)});
      } else if (data.error().symlink) {
        error = symlinkRejected(rel);
      } else if (data.error().oversize >= 0) {
        // With maxBytes 100 and a first file of 60, budget is 40; a second file of 50 reports 100
        // - 40 + 50 = 110, the total the document would reach. Read failures that are neither a
        // link nor oversize leave the file out without an error.
        error = documentTooLarge(rel, maxBytes - budget + data.error().oversize, maxBytes);
      }
    }
  }
};

std::optional<size_t> primaryIndex(const std::vector<fileInput>& files) {
  // A top-level "SKILL.md" wins; otherwise the first name ending in ".md" in walk order wins,
  // which may be in a subdirectory.
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i].relPath == "SKILL.md") return i;
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i].relPath.ends_with(".md")) return i;
  return std::nullopt;
}

}  // namespace

PathKind examinePath(const std::string& path) {
  struct stat st;
  // An empty path and any lstat failure are both reported as missing.
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return PathKind::kMissing;
  if (S_ISLNK(st.st_mode)) return PathKind::kSymlink;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  if (S_ISREG(st.st_mode)) return PathKind::kRegular;
  return PathKind::kOther;
}

std::expected<std::string, FileReadError> readRegularFileNoFollow(const std::string& path, int64_t maxBytes) {
  // AT_FDCWD resolves a relative path against the working directory.
  return readEntry(AT_FDCWD, path.c_str(), maxBytes);
}

DocErrorEnvelope documentTooLarge(const std::string& relPath, int64_t size, int64_t limit) {
  return DocErrorEnvelope::make(413, "document_too_large",
                                "Refusing to import '" + relPath + "': the document would hold " +
                                    std::to_string(size) + " bytes, more than the limit of " + std::to_string(limit) +
                                    " bytes.")
      .withDetail("rel_path", relPath)
      .withDetail("size_bytes", size)
      .withDetail("limit_bytes", limit);
}

bool isSafePackageRelPath(std::string_view path) {
  std::string_view p = utf8::trim(path);
  if (p.empty() || p.front() == '/') return false;
  // The explicit length of 3 keeps the embedded NUL as one of the searched characters.
  if (p.find_first_of(std::string_view("\0\\:", 3)) != std::string_view::npos) return false;
  if (!utf8::isValid(p)) return false;
  size_t start = 0;
  while (true) {
    size_t slash = p.find('/', start);
    std::string_view segment = p.substr(start, slash == std::string_view::npos ? p.npos : slash - start);
    // "a//b" and a trailing slash as in "a/" both produce an empty segment and fail.
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::expected<DirectoryPackage, DocErrorEnvelope> readDirectoryPackage(const std::string& dirPath,
                                                                       int64_t maxBytes) {
  auto abs = files::absolutePath(dirPath);
  if (!abs) return std::unexpected(badRequest("invalid_import_path", abs.error()));
  // The lstat check refuses a root that is a link; O_NOFOLLOW also refuses a link that appears
  // between that check and the open.
  Fd root(examinePath(*abs) == PathKind::kDirectory
              ? ::open(abs->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
              : -1);
  if (!root.ok()) {
    return std::unexpected(badRequest(
        "invalid_import_path", "Import directory '" + dirPath + "' does not exist or is not a regular directory."));
  }
  DirectoryPackage pkg;
  pkg.absPath = *abs;

  // The package's own metadata file is read only when it really is a file of
  // the package: a link could point anywhere on the machine.
  struct stat st;
  // When the metadata file is absent, fstatat fails and the package simply has no metadata.
  if (::fstatat(root.get(), kPackageMetadataName.data(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return std::unexpected(symlinkRejected(std::string(kPackageMetadataName)));
    if (S_ISREG(st.st_mode)) {
      auto text = readEntry(root.get(), kPackageMetadataName.data(), maxBytes);
      // The metadata file is read against the full maxBytes, so its bytes are not charged to the
      // walk's budget and the size reported is its own.
      if (!text && text.error().oversize >= 0) {
        return std::unexpected(documentTooLarge(std::string(kPackageMetadataName), text.error().oversize, maxBytes));
      }
      if (!text) return std::unexpected(badRequest("invalid_manifest_json", text.error().message));
      auto parsed = json::parse(*text);
      if (!parsed) {
        return std::unexpected(badRequest("invalid_manifest_json", "Failed to parse kelp-doc.json: " + parsed.error()));
      }
      // JSON null is taken as no metadata; any other value that is not an object is rejected.
      if (parsed->isObject()) {
        pkg.packageMetadata = std::move(parsed->asObject());
      } else if (!parsed->isNull()) {
        return std::unexpected(
            badRequest("invalid_manifest_json", "Failed to parse kelp-doc.json: expected one JSON object"));
      }
    }
  }

  Walker walker{pkg.files, maxBytes, maxBytes, std::nullopt};
  walker.walk(root.get(), "");
  if (walker.error) return std::unexpected(std::move(*walker.error));
  std::optional<size_t> primary = primaryIndex(pkg.files);
  // A package with files but no ".md" name anywhere is still an error.
  if (!primary) {
    return std::unexpected(
        badRequest("missing_markdown_file", "Import directory '" + dirPath + "' contains no Markdown (.md) file."));
  }
  pkg.primary = *primary;
  return pkg;
}

}  // namespace doclib
