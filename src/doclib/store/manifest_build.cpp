// buildNormalizedManifest: every default and inference rule that turns loose
// metadata into a manifest with all fields settled.
#include <algorithm>
#include <cmath>

#include "base/files.h"
#include "base/utf8.h"
#include "doclib/frontmatter/outline.h"
#include "doclib/frontmatter/values.h"
#include "doclib/store/clock.h"
#include "doclib/store/manifest.h"

namespace doclib {

namespace {

using Texts = std::vector<std::string>;

// The value at key unless it is missing or null.
const json::Value* present(const json::Object* o, std::string_view key) {
  if (!o) return nullptr;
  const json::Value* v = o->find(key);
  return v && !v->isNull() ? v : nullptr;
}

// The object at key, or nullptr when it is anything else.
const json::Object* objectAt(const json::Object* o, std::string_view key) {
  // Anything other than an object, including arrays and strings, counts as absent, so a malformed
  // sub-object falls back to the defaults.
  const json::Value* v = present(o, key);
  return v && v->isObject() ? &v->asObject() : nullptr;
}

// A null object gives empty text, so a missing sub-object such as guide or access_policy can be
// passed straight in.
std::string text(const json::Object* o, std::string_view key) { return o ? trimmedString(*o, key) : std::string(); }

Texts list(const json::Object* o, std::string_view key) { return toStringArray(o ? o->find(key) : nullptr); }

// Example: firstNonEmpty("", "1.0.0") gives "1.0.0", while firstNonEmpty("2.0", "1.0.0") gives
// "2.0".
std::string firstNonEmpty(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

// A one-entry list of the text, or no entries when it is empty.
Texts single(std::string s) { return s.empty() ? Texts{} : Texts{std::move(s)}; }

bool onlyOf(const Texts& items, std::initializer_list<std::string_view> allowed) {
  // all_of is true for an empty list, which is why the caller at the personas rule checks for a
  // non-empty list first.
  return std::all_of(items.begin(), items.end(), [&](const std::string& item) {
    return std::find(allowed.begin(), allowed.end(), item) != allowed.end();
  });
}

// Any board wins; otherwise only a persona list with exactly one entry picks a catalog, so
// {"kelp-arm", "kelp-desktop"} gives "core".
std::string defaultCatalog(const Texts& boards, const Texts& personas) {
  if (!boards.empty()) return "arm-boards";
  if (personas == Texts{"kelp-arm"}) return "arm-boards";
  if (personas == Texts{"kelp-desktop"}) return "desktop";
  return "core";
}

// A number cut toward zero; other types (and values no integer holds) give nothing.
std::optional<int64_t> truncatedInteger(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->isInt()) return v->asInt();
  if (!v->isDouble()) return std::nullopt;
  double d = std::trunc(v->asDouble());
  // The bounds are -2^63 and 2^63; the upper one is exclusive because the largest int64 lies below
  // it. A value of 3.9 gives 3, -3.9 gives -3, and NaN or 1e19 gives nothing.
  if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(d);
}

DocAccessPolicy buildAccessPolicy(const json::Object& metadata) {
  DocAccessPolicy policy;
  // The model is settled from the whole metadata first, so a missing access_policy object still
  // yields a model, which is free unless license_tier says otherwise.
  policy.model = inferAccessModelFromLegacy(metadata);
  const json::Object* access = objectAt(&metadata, "access_policy");
  if (!access) return policy;
  // sku_id keeps whatever JSON type it has, whereas a non-numeric price_cents becomes absent.
  if (const json::Value* sku = present(access, "sku_id")) policy.sku_id = *sku;
  policy.price_cents = truncatedInteger(present(access, "price_cents"));
  policy.currency = text(access, "currency");
  policy.upgrade_policy = text(access, "upgrade_policy");
  return policy;
}

DocTargeting buildTargeting(const json::Object& metadata) {
  const json::Object* targeting = objectAt(&metadata, "targeting");
  DocTargeting t;
  t.personas = inferPersonasFromLegacy(metadata);
  // A member of targeting that is present, even an empty list, replaces the top-level legacy
  // field; only a missing or null member falls back to it.
  t.project_types = present(targeting, "project_types") ? list(targeting, "project_types")
                                                         : list(&metadata, "project_types");
  t.boards = present(targeting, "boards") ? list(targeting, "boards") : single(text(&metadata, "board_id"));
  // soc_families has no legacy fallback.
  t.soc_families = list(targeting, "soc_families");
  t.stacks = present(targeting, "stacks") ? list(targeting, "stacks") : list(&metadata, "stacks");
  t.modules = present(targeting, "modules") ? list(targeting, "modules") : single(text(&metadata, "module"));
  if (const json::Object* hw = objectAt(targeting, "hardware_signals")) {
    DocHardwareSignals signals{list(hw, "dt_compatible"), list(hw, "usb_vid_pid")};
    // Signals whose two lists are both empty are dropped, so an empty hardware_signals object is
    // never stored.
    if (!signals.dt_compatible.empty() || !signals.usb_vid_pid.empty()) t.hardware_signals = std::move(signals);
  }
  return t;
}

DocGuideMetadata buildGuide(const json::Object& metadata, const std::string& summary) {
  const json::Object* guide = objectAt(&metadata, "guide");
  DocGuideMetadata g;
  // A missing when_to_use takes the summary, so the summary has to be settled before buildGuide is
  // called.
  g.when_to_use = firstNonEmpty(text(guide, "when_to_use"), summary);
  g.when_not_to_use = text(guide, "when_not_to_use");
  g.prerequisites = list(guide, "prerequisites");
  g.concepts = list(guide, "concepts");
  g.relations = normalizeRelations(guide ? guide->find("relations") : nullptr);
  return g;
}

std::string lifecycleStatus(const json::Object& metadata) {
  // onboarding_gate is read only when lifecycle_status is empty; any status other than draft,
  // deprecated or yanked, empty included, becomes "published".
  std::string status = firstNonEmpty(text(&metadata, "lifecycle_status"), text(&metadata, "onboarding_gate"));
  return status == "draft" || status == "deprecated" || status == "yanked" ? status : "published";
}

Texts badgesFor(const json::Object& metadata, const std::string& source, const std::string& lifecycle) {
  Texts badges = list(&metadata, "badges");
  // Defaults apply only when no badges are given: bundled non-drafts get kelp_verified, imported
  // documents get local_import, and every other source gets none.
  if (badges.empty()) {
    if (source == "bundled" && lifecycle != "draft") badges = {"kelp_verified"};
    else if (source == "imported") badges = {"local_import"};
  }
  const json::Value* certified = metadata.find("certified");
  // Only a JSON true counts, so the string "true" does not; admin_certified is added only when no
  // certified badge, in any case or spacing, is already present.
  if (certified && certified->isBool() && certified->asBool() && !hasCertifiedBadge(badges))
    badges.push_back("admin_certified");
  return badges;
}

std::string installPath(const json::Object& metadata, const std::string& kind, const std::string& docId) {
  std::string given = firstNonEmpty(text(&metadata, "install_path"), text(&metadata, "rel_path"));
  // An explicit path is kept only when IsSafeLibraryInstallPath accepts it; otherwise the path is
  // built from kind and id, so a skill "a" gets ".agents/skills/a/SKILL.md".
  if (IsSafeLibraryInstallPath(given)) return given;
  if (kind == "skill") return ".agents/skills/" + docId + "/SKILL.md";
  return ".agents/docs/common/" + docId + ".md";
}

}  // namespace

void sealManifest(LocalDocManifest& m) {
  // Both are cleared first, so a manifest whose canonical form fails ends up with neither.
  m.manifest_digest.clear();
  m.etag.clear();
  // A manifest that cannot be encoded gets no digest; writing it fails the
  // same way, so it is never stored.
  auto canonical = manifestCanonicalForm(m);
  if (!canonical) return;
  std::string hex = files::sha256Hex(*canonical);
  m.manifest_digest = "sha256:" + hex;
  // The etag includes literal double quotes; for doc_id "a" and version "1.0.0" it is
  // "doc_a_1.0.0_" followed by the first 12 hex digits of the digest, all inside quotes.
  m.etag = "\"doc_" + m.doc_id + "_" + m.version + "_" + hex.substr(0, 12) + "\"";
}

std::vector<std::string> normalizePersonas(const json::Value* value, std::vector<std::string> fallback) {
  Texts personas;
  for (std::string& p : toStringArray(value))
    if (p == "kelp-arm" || p == "kelp-desktop") personas.push_back(std::move(p));
  return personas.empty() ? fallback : personas;
}

std::vector<std::string> inferPersonasFromLegacy(const json::Object& metadata) {
  const json::Object* targeting = objectAt(&metadata, "targeting");
  // Precedence: targeting.personas, then top-level personas, then inference from layer, tier,
  // platform, board_id and project_types.
  if (Texts p = normalizePersonas(targeting ? targeting->find("personas") : nullptr, {}); !p.empty()) return p;
  if (Texts p = normalizePersonas(metadata.find("personas"), {}); !p.empty()) return p;
  std::string layer = firstNonEmpty(text(&metadata, "layer"), text(&metadata, "tier"));
  std::string platform = text(&metadata, "platform");
  std::string board = text(&metadata, "board_id");
  Texts types = list(&metadata, "project_types");
  constexpr std::string_view kHostBoard = "desktop.host-os.native";
  // Any board other than the host board means ARM, and this check runs before the desktop one, so
  // platform "arm" with the host board still gives kelp-arm.
  if (layer == "board" || platform == "arm" || (!board.empty() && board != kHostBoard)) return {"kelp-arm"};
  if (board == kHostBoard || types == Texts{"desktop-app"}) return {"kelp-desktop"};
  if (!types.empty() && onlyOf(types, {"arm-embedded-app", "bsp-driver-dts"})) return {"kelp-arm"};
  // With no signal at all, or mixed project types, the document targets both personas.
  return {"kelp-arm", "kelp-desktop"};
}

std::string inferAccessModelFromLegacy(const json::Object& metadata) {
  std::string model = text(objectAt(&metadata, "access_policy"), "model");
  // An unrecognised model is not an error; it falls through to the license_tier rule and then to
  // free.
  if (model == "free" || model == "registered" || model == "one_time_paid" || model == "org_entitled") return model;
  if (text(&metadata, "license_tier") == "board-entitled") return "org_entitled";
  return "free";
}

std::vector<DocGuideRelation> normalizeRelations(const json::Value* value) {
  std::vector<DocGuideRelation> relations;
  if (!value || !value->isArray()) return relations;
  for (const json::Value& item : value->asArray()) {
    if (!item.isObject()) continue;
    const json::Object& o = item.asObject();
    std::string target = text(&o, "target_id");
    if (target.empty()) continue;
    std::string type = text(&o, "type");
    // Entries that are not objects, or that have no target_id, are skipped; a missing type becomes
    // see_also, and duplicates are kept.
    relations.push_back({type.empty() ? "see_also" : std::move(type), std::move(target)});
  }
  return relations;
}

bool hasCertifiedBadge(const std::vector<std::string>& badges) {
  return std::any_of(badges.begin(), badges.end(), [](const std::string& badge) {
    // Matching is done after trimming and lowercasing, so " Kelp_Verified " counts as certified.
    std::string b = utf8::toLower(utf8::trim(badge));
    return b == "kelp_verified" || b == "admin_certified" || b == "vendor_certified";
  });
}

NormalizedManifest buildNormalizedManifest(const json::Object& metadata, std::string_view markdown,
                                           std::vector<DocFileEntry> files, std::string source,
                                           DocOrigin origin) {
  // The id is resolved here only so that the outline parser gets it; the same doc_id-then-id rule
  // is applied again when the manifest is built.
  std::string docId = firstNonEmpty(text(&metadata, "doc_id"), text(&metadata, "id"));
  return buildNormalizedManifestWithOutline(metadata, ParseMarkdownOutline(markdown, docId), std::move(files),
                                            std::move(source), std::move(origin));
}

NormalizedManifest buildNormalizedManifestWithOutline(const json::Object& metadata, MarkdownOutline outline,
                                                      std::vector<DocFileEntry> files, std::string source,
                                                      DocOrigin origin) {
  LocalDocManifest m;
  m.schema_version = std::string(kManifestSchemaVersion);
  m.doc_id = firstNonEmpty(text(&metadata, "doc_id"), text(&metadata, "id"));
  m.id = m.doc_id;
  m.version = firstNonEmpty(text(&metadata, "version"), "1.0.0");
  std::string kind = text(&metadata, "kind");
  // Any kind other than skill or board, empty included, becomes doc.
  m.kind = kind == "skill" || kind == "board" ? kind : "doc";

  std::string headingTitle = outline.sections.empty() ? std::string() : outline.sections.front().title;
  // Title fallback: metadata title, then the first section's heading, then the document id.
  m.title = firstNonEmpty(text(&metadata, "title"), firstNonEmpty(headingTitle, m.doc_id));
  m.summary = firstNonEmpty(text(&metadata, "summary"), firstNonEmpty(text(&metadata, "description"), m.title));

  m.targeting = buildTargeting(metadata);
  m.guide = buildGuide(metadata, m.summary);
  // The catalog default reads the settled boards and personas, so targeting must be built first.
  m.catalog = firstNonEmpty(text(&metadata, "catalog"), defaultCatalog(m.targeting.boards, m.targeting.personas));
  m.groups = list(&metadata, "groups");
  // With no groups given, the document joins its own catalog's group.
  if (m.groups.empty()) m.groups = {m.catalog};
  m.tags = list(&metadata, "tags");
  std::string visibility = text(&metadata, "visibility");
  m.visibility = visibility == "private_org" || visibility == "unlisted" ? visibility : "public_catalog";
  m.access_policy = buildAccessPolicy(metadata);
  // Any board at all makes the document hardware_critical, whatever risk_class says.
  m.risk_class = text(&metadata, "risk_class") == "hardware_critical" || !m.targeting.boards.empty()
                     ? "hardware_critical"
                     : "standard";
  m.lifecycle_status = lifecycleStatus(metadata);
  // The badges read source before it is moved out at the assignment further down, and read the
  // settled lifecycle status.
  m.badges = badgesFor(metadata, source, m.lifecycle_status);
  m.install_path = installPath(metadata, m.kind, m.doc_id);
  // The total is summed before files is moved into the manifest.
  for (const DocFileEntry& f : files) m.total_bytes += f.size;
  // The estimate is taken from the byte length of the body without front matter, not from the
  // whole primary file.
  m.token_estimate = estimateTokens(static_cast<int64_t>(outline.body.size()));
  m.section_count = static_cast<int64_t>(outline.sections.size());
  m.updated_at = firstNonEmpty(text(&metadata, "updated_at"), todayUtc());
  m.requested_certifications = list(&metadata, "requested_certifications");
  m.source = std::move(source);
  m.origin = std::move(origin);
  m.files = std::move(files);
  // Sealing comes last so that the digest and etag cover every field set above.
  sealManifest(m);
  return {std::move(m), std::move(outline.body)};
}

}  // namespace doclib
