// Shared pieces of the project command tests.
#pragma once

#include <memory>
#include <string>

#include "base/json.h"
#include "harness/harness.h"

namespace project_test {

// Compact JSON with sorted keys, for comparing whole answers.
inline std::string compact(const json::Value& v) { return json::writeCompact(json::toMapDeep(v)); }

// Form encoding of one query value, as the client sends it.
inline std::string formEncode(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A backend that answers every request with one canned response.
inline std::unique_ptr<harness::LoopbackServer> cannedBackend(int status, std::string body) {
  return std::make_unique<harness::LoopbackServer>(
      [status, body](const harness::Request&) { return harness::Response{status, body}; });
}

// The sandbox path of a project directory three levels below the sandbox
// root, so that no manifest above it is ever in reach.
inline std::string projectDir(const harness::Sandbox& sb, const std::string& name) {
  return sb.root() + "/w/x/y/" + name;
}

}  // namespace project_test
