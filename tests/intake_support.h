// Helpers shared by the end-to-end tests of document intake.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "disclosure_support.h"
#include "store_test_support.h"

namespace intaketest {

using disclosuretest::arr;
using disclosuretest::at;
using disclosuretest::num;
using disclosuretest::runDoc;
using disclosuretest::str;

// A document that passes stage-one validation: front matter with the given
// id and version, any extra lines, then the body.
inline std::string validDoc(const std::string& id, const std::string& version = "1.0.0",
                            const std::string& extra = "", const std::string& body = "# Title\n\nText.\n") {
  return "---\ndoc_id: " + id + "\nversion: " + version + "\ntitle: Title of " + id +
         "\nsummary: Summary of " + id + ".\ntargeting:\n  personas: [kelp-desktop]\nguide:\n  when_to_use: Always.\n" +
         extra + "---\n" + body;
}

// Every entry below dir: regular files with their bytes, links with their
// targets, directories as themselves. The derived index (index.sqlite and
// its journal) is left out: any call may refresh it, and it holds nothing
// the store's answers depend on.
inline std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), dir).string();
    if (rel.starts_with("doc-library/index.sqlite")) continue;
    if (it->is_symlink()) out[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "dir";
    else out[rel] = "file:" + harness::readFile(it->path().string());
  }
  return out;
}

inline std::string requestJson(const json::Object& o) { return json::writeCompact(json::Value(o)); }

inline std::vector<std::string> codes(const json::Value& issues) {
  std::vector<std::string> out;
  if (issues.isArray())
    for (const json::Value& i : issues.asArray()) out.emplace_back(i.getString("code"));
  return out;
}

inline std::vector<std::string> filePaths(const json::Value& manifest) {
  std::vector<std::string> out;
  if (const json::Value* f = manifest.get("files"); f && f->isArray())
    for (const json::Value& e : f->asArray()) out.emplace_back(e.getString("rel_path"));
  return out;
}

}  // namespace intaketest
