// File primitives shared by the store and the front end.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace files {

// SHA-256 of bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// SHA-256 of a file's bytes, read in bounded pieces whatever its size;
// nothing when it cannot be opened or read.
std::optional<std::string> sha256FileHex(const std::string& path);

// Standard base64 with padding.
std::string base64Encode(std::string_view bytes);

// True when path exists and, following links, is a regular file.
bool isFile(const std::string& path);
// True when path exists and, following links, is a directory.
bool isDir(const std::string& path);

// The absolute, lexically cleaned form of path (relative to the working
// directory, no trailing "/"), or the platform's error text.
std::expected<std::string, std::string> absolutePath(const std::string& path);

// True when name is one plain path component: not empty, not "." or "..",
// and without "/", "\\" or NUL.
bool isPlainComponent(std::string_view name);

// The absolute path of name inside base, or "" when name is not a single
// plain path component or names an existing symbolic link.
std::string resolveContainedPath(const std::string& base, const std::string& name);

// Replaces the file at path through a temporary file in the same directory
// (flushed before the rename), creating missing parent directories (0755).
// The temporary file is "<path>.tmp.<pid>.<8 hex digits>"; it is removed on
// every failure. Returns an error message on failure.
std::expected<void, std::string> atomicWriteFile(const std::string& path, std::string_view bytes);

// A write that makes a change visible (a manifest, a project file) first asks
// whoever started it whether it is still wanted: a server whose client has
// hung up abandons the change rather than apply what nobody will hear of.
// The check belongs to the calling thread while the guard lives.
class ScopedCommitCheck {
 public:
  explicit ScopedCommitCheck(bool (*stillWanted)(void*), void* context);
  ~ScopedCommitCheck();
  ScopedCommitCheck(const ScopedCommitCheck&) = delete;
  ScopedCommitCheck& operator=(const ScopedCommitCheck&) = delete;

 private:
  bool (*previous_)(void*);
  void* previousContext_;
};

// The error text of a commit that was abandoned because nobody wants it.
inline constexpr std::string_view kCommitAbandoned = "the write was abandoned: its requester has gone";

// atomicWriteFile whose rename waits for the calling thread's commit check:
// when that says the write is no longer wanted, the temporary file is
// removed and the target left as it was.
std::expected<void, std::string> atomicCommitFile(const std::string& path, std::string_view bytes);

// "<op> <path>: <the text of errno>", the store's way of saying why a
// system call failed.
std::string errnoText(const std::string& op, const std::string& path);

// Writes the whole of bytes to fd (retrying short and interrupted writes),
// without flushing; the error names path.
std::expected<void, std::string> writeAll(int fd, std::string_view bytes, const std::string& path);

// path with "." and ".." steps and repeated slashes resolved, relative
// ("a/./b/../c" is "a/c"; "" when nothing is left), or nothing when it
// climbs above its start.
std::optional<std::string> normalizeRelativePath(std::string_view path);

// Creates dir and its missing ancestors with mode 0755 (before the umask).
std::expected<void, std::string> makeDirs(const std::string& dir);

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

// Joins path components with "/" (an empty left side gives the right side).
std::string joinPath(std::string_view a, std::string_view b);

// The process's environment variable, or "" when unset.
std::string getEnv(const char* name);

}  // namespace files
