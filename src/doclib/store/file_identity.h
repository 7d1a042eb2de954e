// What the derived index remembers of a file it read: enough to tell, with
// one stat, that the file is no longer the one it was. Times are nanoseconds
// of the UTC clock, the unit every settle rule of the index compares.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace doclib {

struct FileIdentity {
  int64_t dev = 0, ino = 0, size = 0, mtime = 0, ctime = 0;  // times in nanoseconds
  bool operator==(const FileIdentity&) const = default;
  int64_t newest() const { return mtime > ctime ? mtime : ctime; }
};

// An identity as derived records store it: its five numbers in order, in
// this machine's byte order.
inline constexpr size_t kIdentityBytes = 5 * sizeof(int64_t);

inline void appendIdentity(std::string& out, const FileIdentity& id) {
  const int64_t values[5] = {id.dev, id.ino, id.size, id.mtime, id.ctime};
  out.append(reinterpret_cast<const char*>(values), sizeof values);
}

// The identity stored at the start of bytes; a default one (which no file
// has) when bytes are too short to hold one.
inline FileIdentity readIdentity(std::string_view bytes) {
  if (bytes.size() < kIdentityBytes) return {};
  int64_t values[5];
  std::memcpy(values, bytes.data(), sizeof values);
  return {values[0], values[1], values[2], values[3], values[4]};
}

inline int64_t nanosOf(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

inline int64_t nowNanos() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return nanosOf(now);
}

inline FileIdentity identityOf(const struct stat& st) {
  return {static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
          nanosOf(st.st_mtim), nanosOf(st.st_ctim)};
}

// The identity of the regular file at path (links followed); nothing when
// there is none.
inline std::optional<FileIdentity> regularFileIdentity(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return identityOf(st);
}

}  // namespace doclib
