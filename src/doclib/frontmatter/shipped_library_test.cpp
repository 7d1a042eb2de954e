// The documents the product ships (docs/library and the UI style guide) are
// read by agents on first use, so they are held to the strictest checks we
// have: they parse, pass stage-one validation as bundled documents do (guide
// required) and as imports do (no relative links, no warnings at all), and
// every document their guides point to is shipped too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "doclib/frontmatter/validate.h"
#include "doclib/frontmatter/values.h"
#include "doclib/frontmatter/yaml.h"

namespace doclib {
namespace {

namespace fs = std::filesystem;

const fs::path kRepoRoot = DACE_SOURCE_DIR;
constexpr std::string_view kStyleGuide = "docs/design/ui-style-guide.md";
// The id the style guide is seeded under (its metadata is built in).
constexpr std::string_view kStyleGuideId = "common.ui-style-guide";

struct ShippedDoc {
  std::string rel_path;  // relative to the repository root
  std::string text;
  json::Object meta;
};

ShippedDoc loadDoc(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  ShippedDoc doc;
  doc.rel_path = path.lexically_relative(kRepoRoot).generic_string();
  doc.text = text.str();
  doc.meta = ParseYamlFrontmatter(doc.text).values;
  return doc;
}

// The Markdown files below docs/library that seeding picks up, in path order.
std::vector<ShippedDoc> loadLibrary() {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(kRepoRoot / "docs/library")) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || !name.ends_with(".md")) continue;
    const std::string rel = entry.path().lexically_relative(kRepoRoot).generic_string();
    if (rel == "docs/library/README.md" || rel == "docs/library/common/agents-md.md") continue;
    paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<ShippedDoc> docs;
  for (const auto& path : paths) docs.push_back(loadDoc(path));
  return docs;
}

std::string docId(const json::Object& meta) {
  std::string id = trimmedString(meta, "doc_id");
  return id.empty() ? trimmedString(meta, "id") : id;
}

const json::Object* guideOf(const json::Object& meta) {
  const json::Value* guide = meta.find("guide");
  return guide != nullptr && guide->isObject() ? &guide->asObject() : nullptr;
}

std::string describe(const DocValidationReport& report) {
  std::string out;
  for (const auto* list : {&report.errors, &report.warnings}) {
    for (const auto& issue : *list) out += "\n  " + issue.severity + " " + issue.code + ": " + issue.message;
  }
  return out;
}

TEST(ShippedLibrary, EveryDocumentPassesStrictValidation) {
  const auto docs = loadLibrary();
  ASSERT_FALSE(docs.empty());
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc.rel_path);
    const auto report = ValidateDocumentStage1(doc.meta, doc.text, /*check_links=*/true, /*strict=*/true);
    EXPECT_TRUE(report.ok) << describe(report);
    EXPECT_TRUE(report.warnings.empty()) << describe(report);
    // Agents read these section by section; a document needs real structure.
    EXPECT_GE(report.section_count, 4);
  }
}

// Fields the validator does not require but the disclosure views and
// recommendations rely on. A YAML slip (a text where a list was meant, a
// relation without target) would otherwise vanish silently when seeded.
TEST(ShippedLibrary, MetadataIsComplete) {
  for (const auto& doc : loadLibrary()) {
    SCOPED_TRACE(doc.rel_path);
    const json::Value* targeting = doc.meta.find("targeting");
    ASSERT_TRUE(targeting != nullptr && targeting->isObject());
    const json::Value* types = targeting->asObject().find("project_types");
    ASSERT_TRUE(types != nullptr && types->isArray());
    EXPECT_FALSE(toStringArray(types).empty());

    const json::Object* guide = guideOf(doc.meta);
    ASSERT_NE(guide, nullptr);
    for (const char* key : {"prerequisites", "concepts", "relations"}) {
      const json::Value* value = guide->find(key);
      EXPECT_TRUE(value != nullptr && value->isArray()) << key << " must be a list";
    }
    EXPECT_FALSE(toStringArray(guide->find("concepts")).empty());
    EXPECT_FALSE(trimmedString(*guide, "when_not_to_use").empty());
    const json::Value* relations = guide->find("relations");
    ASSERT_TRUE(relations != nullptr && relations->isArray());
    EXPECT_FALSE(relations->asArray().empty());
    for (const auto& relation : relations->asArray()) {
      ASSERT_TRUE(relation.isObject()) << asString(relation);
      EXPECT_FALSE(trimmedString(relation.asObject(), "type").empty()) << asString(relation);
      EXPECT_FALSE(trimmedString(relation.asObject(), "target_id").empty()) << asString(relation);
    }
  }
}

TEST(ShippedLibrary, IdsAreUniqueAndGuideLinksResolve) {
  const auto docs = loadLibrary();
  std::set<std::string> ids = {std::string(kStyleGuideId)};
  for (const auto& doc : docs) {
    EXPECT_TRUE(ids.insert(docId(doc.meta)).second) << "duplicate id in " << doc.rel_path;
  }
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc.rel_path);
    const std::string self = docId(doc.meta);
    const json::Object* guide = guideOf(doc.meta);
    ASSERT_NE(guide, nullptr);
    std::vector<std::string> targets = toStringArray(guide->find("prerequisites"));
    if (const json::Value* relations = guide->find("relations"); relations && relations->isArray()) {
      for (const auto& relation : relations->asArray()) {
        if (relation.isObject()) targets.push_back(trimmedString(relation.asObject(), "target_id"));
      }
    }
    for (const auto& target : targets) {
      EXPECT_TRUE(ids.contains(target)) << "unknown target " << target;
      EXPECT_NE(target, self) << "links to itself";
    }
  }
}

// The built-in task routes and start-here lists of the index map, and the
// built-in guide of the style guide, name these documents.
TEST(ShippedLibrary, ProvidesEveryDocumentTheBuiltInRoutesName) {
  std::set<std::string> ids = {std::string(kStyleGuideId)};
  for (const auto& doc : loadLibrary()) ids.insert(docId(doc.meta));
  for (const char* id : {
           "common.agent-workflow", "type.arm-embedded-app", "type.arm-nuv-deploy-spec",
           "board.phyboard-am64x.manual", "type.bsp-driver-dts", "stack.kernel",
           "board.phyboard-am64x.bsp-dts", "type.desktop-app", "common.ui-style-guide",
           "target.desktop", "type.backend-service", "common.harness-docs-hygiene",
           "kelp.manual.getting-started", "kelp.manual.workspace", "kelp.manual.corvale",
           "kelp.manual.dashboard", "kelp.manual.notes", "kelp.manual.desktop-docks",
           "kelp.manual.arm-board", "kelp.manual.sundrift"}) {
    EXPECT_TRUE(ids.contains(id)) << id;
  }
}

// The style guide carries no guide block of its own, so seeding gives it the
// built-in metadata; its text is still held to every other check.
TEST(ShippedLibrary, StyleGuideLeavesItsGuideToTheBuiltInMetadata) {
  const ShippedDoc doc = loadDoc(kRepoRoot / kStyleGuide);
  ASSERT_FALSE(doc.text.empty());
  const json::Value* guide = doc.meta.find("guide");
  EXPECT_TRUE(guide == nullptr || guide->isNull());

  const auto report = ValidateDocumentStage1(doc.meta, doc.text, /*check_links=*/true, /*strict=*/false);
  EXPECT_TRUE(report.ok) << describe(report);
  ASSERT_EQ(report.warnings.size(), 1u) << describe(report);
  EXPECT_EQ(report.warnings[0].code, "missing_guide_when_to_use");
  EXPECT_GE(report.section_count, 4);
}

}  // namespace
}  // namespace doclib
