// Helpers shared by the end-to-end tests of the disclosure views.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "harness/harness.h"

namespace disclosuretest {

// A shipped document: front matter with doc_id, version 1.0.0 unless the
// extra lines set one, the extra lines, then the body.
inline std::string document(const std::string& id, const std::string& extra, const std::string& body) {
  std::string fm = "---\ndoc_id: " + id + "\n";
  if (extra.find("version:") == std::string::npos) fm += "version: 1.0.0\n";
  return fm + extra + "---\n" + body;
}

// Writes a document below docs/library of the sandbox's repository root.
inline void addDocument(const harness::Sandbox& sb, const std::string& id, const std::string& extra,
                        const std::string& body = "# Title\n\nText.\n") {
  sb.writeRepoFile("docs/library/" + id + ".md", document(id, extra, body));
}

// Runs a doc command and parses its answer; the exit code must follow "ok".
inline json::Value runDoc(const harness::Sandbox& sb, std::vector<std::string> args,
                          const harness::Env& extra = {}, std::string_view input = {}) {
  args.insert(args.begin(), "doc");
  harness::RunResult r = sb.run(args, extra, input);
  json::Value v = r.json();
  EXPECT_TRUE(v.isObject()) << "not JSON: " << r.out << r.err;
  if (!v.isObject()) return v;
  EXPECT_EQ(r.code, v.isTrue("ok") ? 0 : 1) << r.out;
  EXPECT_EQ(r.err, "");
  return v;
}

inline const json::Array& arr(const json::Value& v, std::string_view key) {
  static const json::Array kEmpty;
  const json::Value* m = v.get(key);
  return m && m->isArray() ? m->asArray() : kEmpty;
}

inline int64_t num(const json::Value& v, std::string_view key) {
  const json::Value* m = v.get(key);
  return m && m->isNumber() ? static_cast<int64_t>(m->asNumber()) : -1;
}

inline std::string str(const json::Value& v, std::string_view key) { return std::string(v.getString(key)); }

// A member by a path of keys ("budget", "returned_bytes").
inline const json::Value& at(const json::Value& v, std::initializer_list<std::string_view> path) {
  static const json::Value kNull;
  const json::Value* cur = &v;
  for (std::string_view key : path) {
    cur = cur->get(key);
    if (!cur) return kNull;
  }
  return *cur;
}

// Compact JSON length, as the tool measures items.
inline int64_t compactLength(const json::Value& v) {
  return static_cast<int64_t>(json::writeCompact(v).size());
}

// The ids of an array of objects.
inline std::vector<std::string> ids(const json::Array& items, std::string_view key = "id") {
  std::vector<std::string> out;
  for (const json::Value& item : items) out.emplace_back(item.getString(key));
  return out;
}

inline std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// An href split into its path and decoded query pairs.
struct Href {
  std::string path;
  std::map<std::string, std::string> query;
};

inline Href splitHref(std::string_view href) {
  Href h;
  size_t q = href.find('?');
  h.path = percentDecode(href.substr(0, q));
  if (q == std::string_view::npos) return h;
  std::string_view rest = href.substr(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    size_t eq = pair.find('=');
    h.query[percentDecode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1));
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
  }
  return h;
}

// The command line an agent makes of an href of the document-library API:
// the path names the sub-command and document, each query pair a flag.
inline std::vector<std::string> commandFor(std::string_view href) {
  Href h = splitHref(href);
  const std::string base = "/api/doc-library/";
  EXPECT_TRUE(h.path.starts_with(base)) << href;
  std::string rest = h.path.substr(base.size());
  std::vector<std::string> args;
  if (rest == "index-map") {
    args = {"index-map"};
  } else if (rest == "resources") {
    args = {"list"};
  } else if (rest.starts_with("resources/")) {
    rest = rest.substr(10);
    size_t slash = rest.rfind('/');
    std::string leaf = rest.substr(slash + 1);
    args = {leaf == "content" ? "read" : leaf, rest.substr(0, slash)};
  } else {
    ADD_FAILURE() << "unexpected href " << href;
  }
  for (const auto& [key, value] : h.query) {
    std::string flag = key;
    for (char& c : flag)
      if (c == '_') c = '-';
    args.push_back("--" + flag);
    args.push_back(value);
  }
  return args;
}

}  // namespace disclosuretest
