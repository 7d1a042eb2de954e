// Helpers shared by the store's end-to-end tests.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "harness/harness.h"

namespace storetest {

// Sorted-key compact JSON, written here independently of the tool's writer:
// the form a manifest digest is taken over. Enough for the fixtures (no
// control characters, integral numbers).
inline void appendCanonical(std::string& out, const json::Value& v) {
  // Walks the value recursively; only the kObject case reorders anything.
  switch (v.type()) {
    case json::Value::Type::kNull: out += "null"; return;
    case json::Value::Type::kBool: out += v.asBool() ? "true" : "false"; return;
    case json::Value::Type::kInt: out += std::to_string(v.asInt()); return;
    // Doubles are truncated toward zero, so 9.0 prints 9, and so would 9.5.
    case json::Value::Type::kDouble: out += std::to_string(static_cast<long long>(v.asDouble())); return;
    case json::Value::Type::kString:
      out += '"';
      for (char c : v.asString()) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
      return;
    case json::Value::Type::kArray: {
      out += '[';
      bool first = true;
      for (const json::Value& item : v.asArray()) {
        if (!first) out += ',';
        first = false;
        appendCanonical(out, item);
      }
      out += ']';
      return;
    }
    case json::Value::Type::kObject: {
      std::vector<const json::Member*> members;
      for (const json::Member& m : v.asObject().members()) members.push_back(&m);
      // Keys are sorted by std::string comparison, byte order, and the recursion sorts nested
      // objects at every level.
      std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key < b->key; });
      out += '{';
      bool first = true;
      for (const json::Member* m : members) {
        if (!first) out += ',';
        first = false;
        // Keys go through the string case, so quotes and backslashes in keys are escaped the same
        // way as in values.
        appendCanonical(out, json::Value(m->key));
        out += ':';
        appendCanonical(out, m->value);
      }
      out += '}';
      return;
    }
  }
}

// The digest a manifest file's content should carry.
inline std::string expectedManifestDigest(const std::string& fileText) {
  json::Value v = json::parse(fileText).value();
  // These three fields stay out of the hash: the digest itself, the etag built from it, and
  // updated_at.
  for (const char* key : {"manifest_digest", "etag", "updated_at"}) v.asObject().erase(key);
  std::string canonical;
  appendCanonical(canonical, v);
  return "sha256:" + files::sha256Hex(canonical);
}

inline std::string digestOf(std::string_view bytes) { return "sha256:" + files::sha256Hex(bytes); }

// "YYYY-MM-DDTHH:MM:SSZ"
inline bool isUtcTimestamp(std::string_view s) {
  if (s.size() != 20) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // 'd' accepts any ASCII digit and every other character must match exactly, so only the shape
    // is checked: month 13 passes.
    char want = "dddd-dd-ddTdd:dd:ddZ"[i];
    if (want == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != want) return false;
  }
  return true;
}

inline ino_t inodeOf(const std::string& path) {
  struct stat st {};
  // A failed stat returns 0, so a missing file compares as inode 0.
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every file below dir (relative paths, sorted).
inline std::vector<std::string> filesBelow(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // An error such as a missing directory ends the walk quietly, so a missing library directory
  // yields an empty list.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Directories are skipped, so empty folders never appear.
    if (!it->is_directory()) out.push_back(std::filesystem::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string libraryDir(const harness::Sandbox& sb) { return sb.dataDir() + "/doc-library"; }
inline std::string manifestPath(const harness::Sandbox& sb, const std::string& id) {
  return libraryDir(sb) + "/manifests/" + id + ".json";
}

}  // namespace storetest
