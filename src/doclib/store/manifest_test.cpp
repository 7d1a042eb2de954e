/*
 * Tests how manifests are normalized from front matter and a body, how sizes, digest and etag are
 * derived, the JSON round trip, the reader's type rules and numbers JSON cannot hold. The helpers
 * build a manifest from YAML front matter lines and pull out one member's compact JSON. Each
 * normalization rule is therefore a single string comparison in a table of cases.
 */
#include "doclib/store/manifest.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/files.h"
#include "doclib/store/catalogue.h"
#include "doclib/frontmatter/yaml.h"
#include "doclib/store/clock.h"

namespace doclib {
namespace {

// A body with one heading, so the defaults take the title "Hello" and a section_count of 1.
const char kBody[] = "# Hello\n\nSome text.\n";

// One file entry named doc.md over the given text, chunked at the default threshold.
DocFileEntry fileOf(std::string_view text) {
  return computeFileEntryMemory("doc.md", text, "text/markdown", kDefaultChunkThreshold);
}

// Builds from front matter lines (without the fences) and a body.
LocalDocManifest build(std::string_view frontMatter, std::string_view body = kBody,
                       std::string source = "bundled") {
  // The same text is parsed for its metadata and also stored as the only file. Sizes and digests
  // therefore follow the whole text, front matter included.
  std::string text = "---\n" + std::string(frontMatter) + "\n---\n" + std::string(body);
  json::Object metadata = ParseYamlFrontmatter(text).values;
  return buildNormalizedManifest(metadata, text, {fileOf(text)}, std::move(source), {}).manifest;
}

// The compact JSON of one member of the manifest record ("" when omitted).
std::string member(const LocalDocManifest& m, std::string_view key) {
  // Going through toJson means a member that toJson omits comes back as "", not as an empty value.
  json::Object record = m.toJson();
  const json::Value* v = record.find(key);
  return v ? json::writeCompact(*v) : "";
}

// id fills doc_id as well. The title, summary and guide.when_to_use all fall back to the first
// heading.
TEST(Manifest, DefaultsFromAnIdAndAHeading) {
  LocalDocManifest m = build("id: a.b");
  EXPECT_EQ(m.schema_version, "kelp.doc.v1");
  EXPECT_EQ(m.id, "a.b");
  EXPECT_EQ(m.doc_id, "a.b");
  EXPECT_EQ(m.version, "1.0.0");
  EXPECT_EQ(m.kind, "doc");
  EXPECT_EQ(m.title, "Hello");
  EXPECT_EQ(m.summary, "Hello");
  EXPECT_EQ(m.guide.when_to_use, "Hello");
  EXPECT_EQ(m.catalog, "core");
  EXPECT_EQ(member(m, "groups"), R"(["core"])");
  EXPECT_EQ(member(m, "targeting"), R"({"personas":["kelp-arm","kelp-desktop"],"project_types":[]})");
  EXPECT_EQ(m.visibility, "public_catalog");
  EXPECT_EQ(member(m, "access_policy"), R"({"model":"free"})");
  EXPECT_EQ(m.risk_class, "standard");
  EXPECT_EQ(m.lifecycle_status, "published");
  // For kind doc, the default install path is .agents/docs/common/<id>.md.
  EXPECT_EQ(m.install_path, ".agents/docs/common/a.b.md");
  EXPECT_EQ(m.updated_at, todayUtc());
  EXPECT_EQ(m.section_count, 1);
  // An empty requested_certifications is omitted from the record, not written as [].
  EXPECT_EQ(member(m, "requested_certifications"), "");
  // Without a heading the title falls back to the id.
  EXPECT_EQ(build("doc_id: x.y", "no heading\n").title, "x.y");
}

// One normalization rule: the front matter, the record member to inspect, and that member's
// expected compact JSON. source matters for badges.
struct RuleCase {
  const char* name;
  const char* frontMatter;
  const char* key;       // member of the manifest record
  const char* expected;  // its compact JSON; "" when omitted
  const char* source = "bundled";
};

class ManifestRules : public ::testing::TestWithParam<RuleCase> {};

// The case name is printed on failure, since every instance shares this test body.
TEST_P(ManifestRules, Normalises) {
  const RuleCase& c = GetParam();
  EXPECT_EQ(member(build(c.frontMatter, kBody, c.source), c.key), c.expected) << c.name;
}

// Highlights of the table: kind matches case-sensitively, so "Skill" becomes "doc". A board_id
// implies the arm persona, the arm-boards catalog and hardware_critical risk, but
// desktop.host-os.native targets desktop. Targeting lists override top-level lists unless they are
// null. price_cents is cut toward zero (1999.9 gives 1999), and a text price is dropped. Install
// paths that climb out with .. or lie outside .agents fall back to the default. Badges depend on
// source, lifecycle and certified.
INSTANTIATE_TEST_SUITE_P(
    Rules, ManifestRules,
    ::testing::Values(
        RuleCase{"kind case-sensitive", "id: a\nkind: Skill", "kind", R"("doc")"},
        RuleCase{"skill install path", "id: a\nkind: skill", "install_path", R"(".agents/skills/a/SKILL.md")"},
        RuleCase{"board kind", "id: a\nkind: board", "kind", R"("board")"},
        RuleCase{"tags as text ignored", "id: a\ntags: foo", "tags", "[]"},
        RuleCase{"tags trimmed, deduplicated", "id: a\ntags: [\" a\", \"a \", b, \"\"]", "tags", R"(["a","b"])"},
        RuleCase{"summary from description", "id: a\ndescription: About", "summary", R"("About")"},
        RuleCase{"board id targets arm", "id: a\nboard_id: some.board", "targeting",
                 R"({"personas":["kelp-arm"],"project_types":[],"boards":["some.board"]})"},
        RuleCase{"board id catalog", "id: a\nboard_id: some.board", "catalog", R"("arm-boards")"},
        RuleCase{"board id risk", "id: a\nboard_id: some.board", "risk_class", R"("hardware_critical")"},
        RuleCase{"host board is desktop", "id: a\nboard_id: desktop.host-os.native", "targeting",
                 R"({"personas":["kelp-desktop"],"project_types":[],"boards":["desktop.host-os.native"]})"},
        RuleCase{"host board still a board", "id: a\nboard_id: desktop.host-os.native", "catalog", R"("arm-boards")"},
        RuleCase{"desktop app only", "id: a\nproject_types: [desktop-app]", "catalog", R"("desktop")"},
        RuleCase{"desktop app personas", "id: a\nproject_types: [desktop-app]", "targeting",
                 R"({"personas":["kelp-desktop"],"project_types":["desktop-app"]})"},
        RuleCase{"arm types", "id: a\nproject_types: [arm-embedded-app, bsp-driver-dts]", "catalog", R"("arm-boards")"},
        RuleCase{"mixed types", "id: a\nproject_types: [desktop-app, backend-service]", "targeting",
                 R"({"personas":["kelp-arm","kelp-desktop"],"project_types":["desktop-app","backend-service"]})"},
        RuleCase{"legacy layer", "id: a\nlayer: board", "catalog", R"("arm-boards")"},
        RuleCase{"legacy tier and platform", "id: a\ntier: x\nplatform: arm", "catalog", R"("arm-boards")"},
        RuleCase{"targeting personas filtered", "id: a\ntargeting:\n  personas: [kelp-arm, other]", "targeting",
                 R"({"personas":["kelp-arm"],"project_types":[]})"},
        RuleCase{"unknown personas fall to legacy",
                 "id: a\npersonas: [kelp-desktop]\ntargeting:\n  personas: [other]", "catalog", R"("desktop")"},
        RuleCase{"empty targeting types override", "id: a\nproject_types: [desktop-app]\ntargeting:\n  project_types: []",
                 "targeting", R"({"personas":["kelp-desktop"],"project_types":[]})"},
        RuleCase{"null targeting types let top level through",
                 "id: a\nproject_types: [desktop-app]\ntargeting:\n  project_types: null", "targeting",
                 R"({"personas":["kelp-desktop"],"project_types":["desktop-app"]})"},
        RuleCase{"targeting lists and hardware",
                 "id: a\nstacks: [top]\nmodule: m1\ntargeting:\n  soc_families: [am64x]\n  hardware_signals:\n"
                 "    dt_compatible: [ti,am642]\n    usb_vid_pid: []",
                 "targeting",
                 R"({"personas":["kelp-arm","kelp-desktop"],"project_types":[],"soc_families":["am64x"],)"
                 R"("stacks":["top"],"modules":["m1"],"hardware_signals":{"dt_compatible":["ti","am642"]}})"},
        RuleCase{"empty hardware signals omitted", "id: a\ntargeting:\n  hardware_signals:\n    dt_compatible: []",
                 "targeting", R"({"personas":["kelp-arm","kelp-desktop"],"project_types":[]})"},
        RuleCase{"targeting stacks win", "id: a\nstacks: [top]\ntargeting:\n  stacks: [inner]\n  modules: [x]",
                 "targeting",
                 R"({"personas":["kelp-arm","kelp-desktop"],"project_types":[],"stacks":["inner"],"modules":["x"]})"},
        RuleCase{"access legacy tier", "id: a\nlicense_tier: board-entitled\naccess_policy:\n  model: nope",
                 "access_policy", R"({"model":"org_entitled"})"},
        RuleCase{"price cut toward zero",
                 "id: a\naccess_policy:\n  model: one_time_paid\n  sku_id: 42\n  price_cents: 1999.9\n  currency: EUR",
                 "access_policy", R"({"model":"one_time_paid","sku_id":42,"price_cents":1999,"currency":"EUR"})"},
        RuleCase{"zero price written", "id: a\naccess_policy:\n  price_cents: 0", "access_policy",
                 R"({"model":"free","price_cents":0})"},
        RuleCase{"text price dropped", "id: a\naccess_policy:\n  price_cents: \"5\"", "access_policy",
                 R"({"model":"free"})"},
        RuleCase{"visibility", "id: a\nvisibility: unlisted", "visibility", R"("unlisted")"},
        RuleCase{"unknown visibility", "id: a\nvisibility: secret", "visibility", R"("public_catalog")"},
        RuleCase{"lifecycle case-sensitive", "id: a\nlifecycle_status: Draft", "lifecycle_status", R"("published")"},
        RuleCase{"lifecycle from gate", "id: a\nonboarding_gate: draft", "lifecycle_status", R"("draft")"},
        RuleCase{"bundled badge", "id: a", "badges", R"(["kelp_verified"])"},
        RuleCase{"bundled draft no badge", "id: a\nlifecycle_status: draft", "badges", "[]"},
        RuleCase{"imported badge", "id: a", "badges", R"(["local_import"])", "imported"},
        RuleCase{"downloaded no badge", "id: a", "badges", "[]", "downloaded"},
        RuleCase{"certified appends", "id: a\ncertified: true", "badges", R"(["admin_certified"])", "downloaded"},
        RuleCase{"certified badge present", "id: a\ncertified: true\nbadges: [Vendor_Certified]", "badges",
                 R"(["Vendor_Certified"])"},
        RuleCase{"certified as text", "id: a\ncertified: \"true\"", "badges", "[]", "downloaded"},
        RuleCase{"install path kept", "id: a\ninstall_path: .agents/docs/x/y.md", "install_path",
                 R"(".agents/docs/x/y.md")"},
        RuleCase{"legacy rel path", "id: a\nrel_path: .agents/skills/s/SKILL.md", "install_path",
                 R"(".agents/skills/s/SKILL.md")"},
        RuleCase{"climbing install path", "id: a\ninstall_path: .agents/docs/../../etc/x.md", "install_path",
                 R"(".agents/docs/common/a.md")"},
        RuleCase{"install path outside", "id: a\ninstall_path: docs/x.md", "install_path",
                 R"(".agents/docs/common/a.md")"},
        RuleCase{"guide", "id: a\nsummary: S\nguide:\n  when_not_to_use: never\n  concepts: [c1, c1]\n  relations:\n"
                 "    - target_id: b\n    - type: requires\n      target_id: c\n    - type: x\n    - plain",
                 "guide",
                 R"({"when_to_use":"S","when_not_to_use":"never","prerequisites":[],"concepts":["c1"],)"
                 R"("relations":[{"type":"see_also","target_id":"b"},{"type":"requires","target_id":"c"}]})"},
        RuleCase{"requested certifications", "id: a\nrequested_certifications: [iso]", "requested_certifications",
                 R"(["iso"])"},
        RuleCase{"updated at kept", "id: a\nupdated_at: 2024-01-02", "updated_at", R"("2024-01-02")"},
        RuleCase{"explicit catalog and groups", "id: a\ncatalog: c\ngroups: [g1, g2]", "groups", R"(["g1","g2"])"}));

// The token estimates fit rounding the body's bytes up to quarters: 0 gives 0, 1 and 4 give 1, 5
// gives 2. total_bytes sums both files.
TEST(Manifest, SizesComeFromFilesAndBody) {
  for (const auto& [body, tokens] : std::vector<std::pair<std::string, int64_t>>{{"", 0}, {"x", 1}, {"abcd", 1}, {"abcde", 2}}) {
    std::string text = "---\nid: a\n---\n" + body;
    LocalDocManifest m = buildNormalizedManifest(ParseYamlFrontmatter(text).values, text,
                                                 {fileOf(text), fileOf("extra")}, "bundled", {}).manifest;
    EXPECT_EQ(m.token_estimate, tokens) << body;
    // The +5 is the second file, "extra".
    EXPECT_EQ(m.total_bytes, static_cast<int64_t>(text.size() + 5)) << body;
  }
}

// The digest is "sha256:" plus the hex hash of the canonical form. The etag quotes
// doc_<id>_<version>_ followed by the first 12 hex characters of that hash.
TEST(Manifest, DigestAndEtagIgnoreTheUpdateDate) {
  // Same files and text; only the metadata's date differs.
  std::string text = "---\nid: a.b\nversion: 1.2.0\n---\n# T\n";
  json::Object metadata = ParseYamlFrontmatter(text).values;
  LocalDocManifest a = buildNormalizedManifest(metadata, text, {fileOf(text)}, "bundled", {}).manifest;
  metadata.set("updated_at", "2030-12-31");
  LocalDocManifest b = buildNormalizedManifest(metadata, text, {fileOf(text)}, "bundled", {}).manifest;
  EXPECT_NE(a.updated_at, b.updated_at);
  EXPECT_EQ(a.manifest_digest, b.manifest_digest);
  EXPECT_EQ(a.etag, b.etag);
  std::string hex = files::sha256Hex(manifestCanonicalForm(a).value());
  EXPECT_EQ(a.manifest_digest, "sha256:" + hex);
  // For id a.b and version 1.2.0, the etag reads "doc_a.b_1.2.0_" followed by 12 hex characters,
  // inside double quotes.
  EXPECT_EQ(a.etag, "\"doc_a.b_1.2.0_" + hex.substr(0, 12) + "\"");
  // Any other change moves the digest.
  metadata.set("tags", json::Array{json::Value("t")});
  EXPECT_NE(buildNormalizedManifest(metadata, text, {fileOf(text)}, "bundled", {}).manifest.manifest_digest,
            a.manifest_digest);

  // The canonical form sorts keys at every level and leaves the three out.
  std::string canonical = manifestCanonicalForm(a).value();
  // The canonical form's top-level keys come out sorted: access_policy, badges, catalog.
  EXPECT_TRUE(canonical.starts_with(R"({"access_policy":{"model":"free"},"badges":["kelp_verified"],"catalog":"core",)"))
      << canonical;
  for (const char* key : {"updated_at", "manifest_digest", "\"etag"}) EXPECT_EQ(canonical.find(key), std::string::npos);
  // An object opening with "digest" shows that nested records were sorted too. The reader order of
  // both files and chunks puts other members first.
  EXPECT_NE(canonical.find(R"({"digest":"sha256:)"), std::string::npos);
}

// The round trip covers a text sku_id, a price, hardware signals, a relation, requested
// certifications, an origin, and a second file of 10 bytes with a chunk threshold of 4. Together
// these exercise every nested reader.
TEST(Manifest, JsonRoundTrip) {
  LocalDocManifest m = build(
      "id: a\naccess_policy:\n  sku_id: S-1\n  price_cents: 5\ntargeting:\n  hardware_signals:\n    usb_vid_pid: [1:2]\n"
      "guide:\n  relations:\n    - target_id: b\nrequested_certifications: [x]");
  m.origin.imported_from = "/tmp/x";
  m.files.push_back(computeFileEntryMemory("big.md", std::string(10, 'x'), "text/markdown", 4));
  std::string file = encodeManifestFile(m).value();
  EXPECT_TRUE(file.ends_with("}\n"));
  // The file is indented by two spaces and keeps declared member order.
  EXPECT_TRUE(file.starts_with("{\n  \"schema_version\": \"kelp.doc.v1\",\n  \"id\": \"a\",\n"));
  auto parsed = json::parse(file);
  ASSERT_TRUE(parsed.has_value());
  auto back = manifestFromJson(*parsed);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, m);
}

// These cases go through manifestFromJson only, so the missing files are not a failure here. null
// counts as absent, even inside lists, and unknown keys are ignored. 12.0 passes as an integer,
// but 1.5 and "12" fail. A wrong type at any depth rejects the whole manifest.
TEST(Manifest, ReaderTypeRules) {
  struct Case {
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      {R"({"doc_id":"a","tags":null,"guide":null,"files":[null],"unknown":{"x":1}})", true},
      {R"({"doc_id":"a","tags":["x",null]})", true},
      {R"({"doc_id":"a","total_bytes":12.0})", true},
      {R"({"doc_id":"a","total_bytes":1.5})", false},
      {R"({"doc_id":"a","total_bytes":"12"})", false},
      {R"({"doc_id":1})", false},
      {R"({"doc_id":"a","tags":[1]})", false},
      {R"({"doc_id":"a","files":{}})", false},
      {R"({"doc_id":"a","files":[{"chunks":[{"index":"0"}]}]})", false},
      {R"({"doc_id":"a","targeting":{"hardware_signals":[]}})", false},
      {R"(["a"])", false},
  };
  for (const Case& c : cases) {
    auto parsed = json::parse(c.json);
    ASSERT_TRUE(parsed.has_value()) << c.json;
    EXPECT_EQ(manifestFromJson(*parsed).has_value(), c.ok) << c.json;
  }
}

// 1e300 is a finite double, so it is written as 1e+300 and read back. 1e400 overflows a double and
// is rejected on read. Infinity cannot be encoded at all.
TEST(Manifest, NumbersJsonCannotRepresentAreNeitherReadNorWritten) {
  // Such a number on disk makes the manifest unreadable instead of turning
  // into null on the next write.
  LocalDocManifest m = build("id: a");
  m.access_policy.sku_id = json::Value(1e300);
  std::string text = encodeManifestFile(m).value();
  EXPECT_TRUE(parseManifestText(text).has_value());
  // Replaces the 6 characters of "1e+300" with "1e400".
  text.replace(text.find("1e+300"), 6, "1e400");
  EXPECT_FALSE(parseManifestText(text).has_value());

  m.access_policy.sku_id = json::Value(std::numeric_limits<double>::infinity());
  EXPECT_FALSE(encodeManifestFile(m).has_value());
  EXPECT_FALSE(manifestCanonicalForm(m).has_value());
}

}  // namespace
}  // namespace doclib
