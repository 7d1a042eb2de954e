#include "base/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <nettle/base64.h>
#include <nettle/sha2.h>

#include "base/commit_check.h"

namespace files {

namespace fs = std::filesystem;

namespace {

std::string hexDigest(sha256_ctx& ctx) {
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  static const char hex[] = "0123456789abcdef";
  std::string out(2 * SHA256_DIGEST_SIZE, '0');
  for (size_t i = 0; i < SHA256_DIGEST_SIZE; ++i) {
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  return hexDigest(ctx);
}

std::optional<std::string> sha256FileHex(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  sha256_ctx ctx;
  sha256_init(&ctx);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    sha256_update(&ctx, static_cast<size_t>(n), reinterpret_cast<const uint8_t*>(buf));
  }
  ::close(fd);
  return hexDigest(ctx);
}

std::string base64Encode(std::string_view bytes) {
  std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  base64_encode_raw(reinterpret_cast<char*>(out.data()), bytes.size(),
                    reinterpret_cast<const uint8_t*>(bytes.data()));
  return out;
}

bool isFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDir(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The working directory joined with path when path is relative.
std::expected<std::string, std::string> withWorkingDirectory(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  std::string cwd(256, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return std::unexpected(std::string(std::strerror(errno)));
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  return joinPath(cwd, path);
}

// Lexical cleaning of an absolute path: drops empty and "." elements and
// lets ".." take back the element before it (never climbing above the
// root); no trailing "/". Plain string work: this runs for every blob and
// manifest a call opens.
std::string cleanAbsolute(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      out.resize(out.empty() ? 0 : out.rfind('/'));
      continue;
    }
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

std::expected<std::string, std::string> absolutePath(const std::string& path) {
  if (path.empty()) return std::unexpected(std::string(std::strerror(EINVAL)));
  auto abs = withWorkingDirectory(path);
  if (!abs) return abs;
  return cleanAbsolute(*abs);
}

bool isPlainComponent(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string resolveContainedPath(const std::string& base, const std::string& name) {
  if (base.empty() || !isPlainComponent(name)) return "";
  auto absBase = absolutePath(base);
  if (!absBase) return "";
  // A single plain component below a cleaned absolute directory cannot
  // leave it; only a link at the candidate could.
  std::string candidate = joinPath(*absBase, name);
  struct stat st;
  if (::lstat(candidate.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return "";
  return candidate;
}

namespace {

std::string randomHex8() {
  unsigned char bytes[4] = {0, 0, 0, 0};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Fall back on the clock; the process id in the name keeps it unique.
    unsigned v = static_cast<unsigned>(clock());
    std::memcpy(bytes, &v, sizeof bytes);
  }
  char out[9];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return out;
}

}  // namespace

std::string errnoText(const std::string& op, const std::string& path) {
  return op + " " + path + ": " + std::strerror(errno);
}

std::optional<std::string> normalizeRelativePath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  }
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

std::expected<void, std::string> writeAll(int fd, std::string_view bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoText("write", path));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

std::expected<void, std::string> makeDirs(const std::string& dir) {
  if (dir.empty() || isDir(dir)) return {};
  // Create from the top down with an explicit mode: the default would let a
  // permissive umask make store folders writable by other local users.
  fs::path target(dir);
  fs::path partial;
  for (const fs::path& part : target) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0755) == 0 || errno == EEXIST) continue;
    return std::unexpected(errnoText("mkdir", partial.string()));
  }
  if (!isDir(dir)) return std::unexpected("mkdir " + dir + ": not a directory");
  return {};
}

namespace {

// Writes the whole of bytes and flushes them, so that a crash cannot leave
// an empty file behind the final name once it is renamed.
std::expected<void, std::string> writeAllDurably(int fd, std::string_view bytes, const std::string& path) {
  if (auto written = writeAll(fd, bytes, path); !written) return written;
  if (::fsync(fd) != 0) return std::unexpected(errnoText("fsync", path));
  return {};
}

thread_local bool (*commitCheck)(void*) = nullptr;
thread_local void* commitCheckContext = nullptr;

std::expected<void, std::string> replaceFile(const std::string& path, std::string_view bytes, bool commit) {
  std::string parent = fs::path(path).parent_path().string();
  if (auto made = makeDirs(parent); !made) return made;
  std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + randomHex8();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errnoText("open", tmp));
  // From here on every failure removes the temporary file: a leftover would
  // sit beside the store's files until someone sweeps it.
  std::expected<void, std::string> result = writeAllDurably(fd, bytes, tmp);
  if (::close(fd) != 0 && result) result = std::unexpected(errnoText("close", tmp));
  if (result && commit && !commitStillWanted()) result = std::unexpected(std::string(kCommitAbandoned));
  if (result && ::rename(tmp.c_str(), path.c_str()) != 0) result = std::unexpected(errnoText("rename", tmp));
  if (!result) ::unlink(tmp.c_str());
  return result;
}

}  // namespace

bool commitStillWanted() { return commitCheck == nullptr || commitCheck(commitCheckContext); }

std::expected<void, std::string> atomicWriteFile(const std::string& path, std::string_view bytes) {
  return replaceFile(path, bytes, false);
}

std::expected<void, std::string> atomicCommitFile(const std::string& path, std::string_view bytes) {
  return replaceFile(path, bytes, true);
}

ScopedCommitCheck::ScopedCommitCheck(bool (*stillWanted)(void*), void* context)
    : previous_(commitCheck), previousContext_(commitCheckContext) {
  commitCheck = stillWanted;
  commitCheckContext = context;
}

ScopedCommitCheck::~ScopedCommitCheck() {
  commitCheck = previous_;
  commitCheckContext = previousContext_;
}

std::optional<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  struct stat st;
  size_t expected = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    expected = static_cast<size_t>(st.st_size);
    out.reserve(expected);
  }
  char buf[65536];
  // A regular file is done once its size is read: this saves the final
  // empty read on every one of the many small files a call reads.
  while (expected == 0 || out.size() < expected) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

std::string getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace files
