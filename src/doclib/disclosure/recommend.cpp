/*
 * Reads a recommendation context from decoded JSON and ranks the library's documents against it.
 * RecommendLibraryDocuments first gathers the fixed Signals: companion ids from installed
 * documents, lower-cased hardware ids, stacks and modules. It then walks the manifest table in doc
 * id order, where persona, lifecycle and draft filters drop documents and installed ones are only
 * checked for a newer version. The rest go through scoreDocument, whose gates may exclude them,
 * and the survivors are stable-sorted by score and cut to the limit.
 */
#include "doclib/disclosure/recommend.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "base/brand.h"
#include "base/utf8.h"
#include "doclib/disclosure/filter.h"
#include "doclib/disclosure/hrefs.h"
#include "doclib/store/catalogue.h"
#include "doclib/store/semver.h"

namespace doclib {

// ---- Reading the context from JSON -----------------------------------------

namespace {

using FieldError = std::unexpected<std::string>;

std::string typeError(std::string_view field, std::string_view expected) {
  return "invalid recommendation context: '" + std::string(field) + "' must be " + std::string(expected);
}

// Null reads as an empty string, so a null member behaves like an absent one; any other non-string
// is an error naming the field.
std::expected<std::string, std::string> readString(const json::Value& v, std::string_view field) {
  if (v.isNull()) return std::string();
  if (!v.isString()) return FieldError(typeError(field, "a string"));
  return v.asString();
}

// A null element reads as an empty string, since readString accepts null; an error names the
// list's field, not the position.
std::expected<std::vector<std::string>, std::string> readStrings(const json::Value& v, std::string_view field) {
  std::vector<std::string> out;
  if (v.isNull()) return out;
  if (!v.isArray()) return FieldError(typeError(field, "a list of strings"));
  for (const json::Value& item : v.asArray()) {
    auto s = readString(item, field);
    if (!s) return FieldError(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// Each object of a list, decoded by read; null entries decode as empty.
template <typename T, typename Read>
std::expected<std::vector<T>, std::string> readObjects(const json::Value& v, std::string_view field, Read read) {
  std::vector<T> out;
  if (v.isNull()) return out;
  if (!v.isArray()) return FieldError(typeError(field, "a list of objects"));
  for (const json::Value& item : v.asArray()) {
    T entry;
    if (!item.isNull()) {
      if (!item.isObject()) return FieldError(typeError(field, "a list of objects"));
      // read reports failure as a non-empty message; a null entry skips it and pushes a
      // default-constructed entry.
      if (auto error = read(item, entry); !error.empty()) return FieldError(error);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

// Every reader checks error before running, so after the first failure the remaining members are
// skipped and only that first message is returned; missing keys keep the struct defaults.
std::expected<DocRecommendationContext, std::string> recommendationContextFromJson(const json::Value& value) {
  if (!value.isObject()) return FieldError("invalid recommendation context: expected a JSON object");
  DocRecommendationContext ctx;
  std::string error;
  auto text = [&](const char* key, std::string& out) {
    if (const json::Value* v = value.get(key); v && error.empty()) {
      auto s = readString(*v, key);
      s ? void(out = std::move(*s)) : void(error = s.error());
    }
  };
  auto texts = [&](const char* key, std::vector<std::string>& out) {
    if (const json::Value* v = value.get(key); v && error.empty()) {
      auto s = readStrings(*v, key);
      s ? void(out = std::move(*s)) : void(error = s.error());
    }
  };
  text("persona", ctx.persona);
  text("project_type", ctx.project_type);
  text("board_id", ctx.board_id);
  text("soc_family", ctx.soc_family);
  texts("stacks", ctx.stacks);
  texts("modules", ctx.modules);
  if (const json::Value* v = value.get("detected_hardware"); v && error.empty()) {
    auto hw = readObjects<DocRecommendationHardware>(
        *v, "detected_hardware", [](const json::Value& item, DocRecommendationHardware& out) {
          // Each pair binds a member name to the field it fills, so an error message reads as
          // detected_hardware.dt_compatible.
          for (auto [key, field] : {std::pair{"dt_compatible", &out.dt_compatible},
                                    std::pair{"usb_vid_pid", &out.usb_vid_pid}}) {
            if (const json::Value* f = item.get(key)) {
              auto s = readString(*f, std::string("detected_hardware.") + key);
              if (!s) return s.error();
              *field = std::move(*s);
            }
          }
          return std::string();
        });
    hw ? void(ctx.detected_hardware = std::move(*hw)) : void(error = hw.error());
  }
  if (const json::Value* v = value.get("installed"); v && error.empty()) {
    auto installed = readObjects<DocRecommendationInstalled>(
        *v, "installed", [](const json::Value& item, DocRecommendationInstalled& out) {
          for (auto [key, field] : {std::pair{"doc_id", &out.doc_id}, std::pair{"version", &out.version}}) {
            if (const json::Value* f = item.get(key)) {
              auto s = readString(*f, std::string("installed.") + key);
              if (!s) return s.error();
              *field = std::move(*s);
            }
          }
          return std::string();
        });
    installed ? void(ctx.installed = std::move(*installed)) : void(error = installed.error());
  }
  // Null counts as absent here; anything else must be a JSON boolean, so the string "true" is
  // rejected.
  if (const json::Value* v = value.get("include_drafts"); v && !v->isNull() && error.empty()) {
    if (!v->isBool()) error = typeError("include_drafts", "a boolean");
    else ctx.include_drafts = v->asBool();
  }
  if (const json::Value* v = value.get("limit"); v && !v->isNull() && error.empty()) {
    // Numbers arrive as doubles: only whole values within the 64-bit range.
    double d = v->isNumber() ? v->asNumber() : NAN;
    // -2^63 is exact as a double and allowed; 2^63 is the first double past the int64 maximum,
    // hence >=. Infinity passes the trunc test but fails the bound, while 1.5 fails the trunc
    // test.
    if (!v->isNumber() || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      error = typeError("limit", "an integer");
    else
      ctx.limit = v->isInt() ? v->asInt() : static_cast<int64_t>(d);
  }
  if (!error.empty()) return FieldError(error);
  return ctx;
}

// ---- Scoring ---------------------------------------------------------------

bool stackMatches(std::string_view a, std::string_view b) {
  std::string x = utf8::toLower(utf8::trim(a));
  std::string y = utf8::toLower(utf8::trim(b));
  // Names that are empty after trimming never match, not even each other.
  if (x.empty() || y.empty()) return false;
  if (x == y) return true;
  // The base must be followed by a hyphen: "react-" extends "react" (size 6 > 5, '-' at index 5),
  // but "reactive" does not.
  auto extends = [](const std::string& longer, const std::string& base) {
    return longer.size() > base.size() && longer.starts_with(base) && longer[base.size()] == '-';
  };
  return extends(x, y) || extends(y, x);
}

namespace {

std::string joinComma(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

std::set<std::string> lowerSet(const std::vector<std::string>& items) {
  std::set<std::string> out;
  for (const std::string& item : items) out.insert(utf8::toLower(item));
  return out;
}

bool anyLowerIn(const std::vector<std::string>& values, const std::set<std::string>& set) {
  // Only the values are lower-cased here, so set must already hold lower-cased entries.
  return std::any_of(values.begin(), values.end(),
                     [&](const std::string& v) { return set.contains(utf8::toLower(v)); });
}

// What stays fixed while the documents are scored.
struct Signals {
  const DocRecommendationContext& ctx;
  // Doc ids named as prerequisites or relation targets of installed documents the library holds;
  // compared exactly, not case-folded.
  std::set<std::string> companions;
  std::set<std::string> dtCompatible, usbIds;  // kelp-arm only
  std::set<std::string> stacks, modules;
  // Whether the context gives any targeting signal; with none, badges alone can give a document
  // its score.
  bool any = false;
};

struct Scored {
  int64_t score = 0;
  std::vector<std::string> reasons;
  // An empty reason adds points silently, as the exact-fit bonuses do.
  void add(int64_t points, std::string reason = {}) {
    score += points;
    if (!reason.empty()) reasons.push_back(std::move(reason));
  }
};

bool hardwareMatch(const Signals& s, const LocalDocManifest& m) {
  const auto& hw = m.targeting.hardware_signals;
  // Hardware counts only for the kelp-arm persona and for documents that declare hardware signals;
  // the document's ids are lower-cased against sets built lower-case.
  if (s.ctx.persona != "kelp-arm" || !hw) return false;
  return anyLowerIn(hw->dt_compatible, s.dtCompatible) || anyLowerIn(hw->usb_vid_pid, s.usbIds);
}

// The document's score and reasons, or nothing when a gate excludes it.
std::optional<Scored> scoreDocument(const Signals& s, const LocalDocManifest& m, bool boardMatch) {
  const DocRecommendationContext& ctx = s.ctx;
  const DocTargeting& t = m.targeting;
  const bool hardware = hardwareMatch(s, m);
  Scored r;
  // Points for hardware, board and SoC family are added before the gates below, which can still
  // drop the document.
  if (hardware) r.add(120, "Detected connected board hardware signal");
  if (boardMatch) r.add(100, "Matches project target board (" + ctx.board_id + ")");
  if (!ctx.soc_family.empty() &&
      std::any_of(t.soc_families.begin(), t.soc_families.end(),
                  [&](const std::string& f) { return utf8::equalFold(f, ctx.soc_family); }))
    r.add(50, "Matches SoC family (" + ctx.soc_family + ")");

  // Documents for another board, type or stack stay out unless the board or
  // the connected hardware itself matched.
  const bool pinned = boardMatch || hardware;
  // A document listing boards is excluded when the context names a board not among them, unless
  // the hardware matched; a document listing no boards is never excluded here.
  if (!ctx.board_id.empty() && !t.boards.empty() && !pinned) return std::nullopt;
  const bool typeMatch = !ctx.project_type.empty() && containsStr(t.project_types, ctx.project_type);
  if (!ctx.project_type.empty() && !t.project_types.empty() && !typeMatch && !pinned) return std::nullopt;
  // The document's own stack names that match some context stack, kept as the document spells them
  // for the reason text.
  std::vector<std::string> stacks;
  for (const std::string& stack : t.stacks)
    if (std::any_of(s.stacks.begin(), s.stacks.end(), [&](const std::string& c) { return stackMatches(stack, c); }))
      stacks.push_back(stack);
  if (!ctx.stacks.empty() && !t.stacks.empty() && stacks.empty() && !pinned) return std::nullopt;

  // Only one of these three awards applies: type and stack 35, type alone 20, stack alone 25.
  if (typeMatch && !stacks.empty())
    r.add(35, "Matches " + ctx.project_type + " + stack (" + joinComma(stacks) + ")");
  else if (typeMatch)
    r.add(20, "Matches project type (" + ctx.project_type + ")");
  else if (!stacks.empty())
    r.add(25, "Matches tech stack (" + joinComma(stacks) + ")");
  // Silent exact-fit bonuses: +15 when the document targets only this project type, +10 when all
  // its stacks matched. With stacks {rust, c} and context [rust], 1 != 2, so no +10.
  if (typeMatch && t.project_types.size() == 1) r.add(15);
  if (!stacks.empty() && stacks.size() == t.stacks.size()) r.add(10);

  if (s.companions.contains(m.doc_id)) r.add(25, "Prerequisite or companion of an installed document");
  std::vector<std::string> modules;
  for (const std::string& module : t.modules)
    if (s.modules.contains(utf8::toLower(module))) modules.push_back(module);
  if (!modules.empty()) r.add(20, "Matches active module (" + joinComma(modules) + ")");

  // Badges count only for documents that already scored, or when the context has no signals; only
  // the highest badge applies. For example, board 100 + type and stack 35 + 15 + 10 + vendor 25
  // gives 185.
  if (r.score > 0 || !s.any) {
    if (containsStr(m.badges, "vendor_certified")) r.add(25, "Vendor Certified");
    else if (containsStr(m.badges, "admin_certified")) r.add(20, "Admin Certified");
    else if (containsStr(m.badges, "kelp_verified")) r.add(15, std::string(brand::productName()) + " Verified");
  }
  return r;
}

json::Object recItem(const LocalDocManifest& m, const Scored& r) {
  json::Object o = json::Object::Record();
  o.add("id", m.doc_id);
  o.add("doc_id", m.doc_id);
  o.add("title", m.title);
  o.add("version", m.version);
  o.add("kind", m.kind);
  o.add("score", r.score);
  o.add("reasons", json::stringArray(r.reasons));
  o.add("badges", json::stringArray(m.badges));
  o.add("source", m.source);
  o.add("outline_href", outlineHref(m.doc_id));
  o.add("manifest_href", manifestHref(m.doc_id));
  return o;
}

json::Object updateItem(const LocalDocManifest& m, const std::string& installedVersion) {
  return json::makeRecord({{"doc_id", m.doc_id},
                           {"installed_version", installedVersion},
                           {"latest_version", m.version},
                           {"outline_href", outlineHref(m.doc_id)}});
}

}  // namespace

ViewResult RecommendLibraryDocuments(const Store& store, const DocRecommendationContext& ctx) {
  if (ctx.persona != "kelp-arm" && ctx.persona != "kelp-desktop") {
    return std::unexpected(DocErrorEnvelope::make(
        400, "invalid_persona",
        "Invalid persona '" + ctx.persona + "'. Expected 'kelp-arm' or 'kelp-desktop'."));
  }
  // Installed doc id to version: empty ids are skipped, a missing version becomes "0.0.0" so any
  // library version comparing newer is offered, and a repeated id keeps its last entry.
  std::map<std::string, std::string> installed;
  for (const DocRecommendationInstalled& entry : ctx.installed)
    if (!entry.doc_id.empty()) installed[entry.doc_id] = entry.version.empty() ? "0.0.0" : entry.version;

  // all refers into table, which keeps it alive for the whole call.
  const LibrarySnapshot::SharedTable table = LoadSharedLibraryManifests(store);
  const std::map<std::string, LocalDocManifest>& all = *table;
  Signals s{ctx};
  for (const auto& [id, version] : installed) {
    auto it = all.find(id);
    if (it == all.end()) continue;
    const DocGuideMetadata& guide = it->second.guide;
    s.companions.insert(guide.prerequisites.begin(), guide.prerequisites.end());
    for (const DocGuideRelation& r : guide.relations) s.companions.insert(r.target_id);
  }
  // Hardware sets are filled only for kelp-arm, matching the persona check in hardwareMatch.
  if (ctx.persona == "kelp-arm") {
    for (const DocRecommendationHardware& hw : ctx.detected_hardware) {
      if (!hw.dt_compatible.empty()) s.dtCompatible.insert(utf8::toLower(hw.dt_compatible));
      if (!hw.usb_vid_pid.empty()) s.usbIds.insert(utf8::toLower(hw.usb_vid_pid));
    }
  }
  s.stacks = lowerSet(ctx.stacks);
  s.modules = lowerSet(ctx.modules);
  s.any = !ctx.board_id.empty() || !ctx.soc_family.empty() || !ctx.project_type.empty() ||
          !ctx.stacks.empty() || !ctx.modules.empty() || !ctx.detected_hardware.empty();

  struct Ranked {
    int64_t score;
    json::Object item;
  };
  std::vector<Ranked> ranked;
  json::Array updates;
  for (const auto& [id, m] : all) {  // ascending doc id: ties stay in that order
    if (!containsStr(m.targeting.personas, ctx.persona)) continue;
    if (m.lifecycle_status == "yanked" || m.lifecycle_status == "deprecated") continue;
    const bool boardMatch = !ctx.board_id.empty() && containsStr(m.targeting.boards, ctx.board_id);
    // A draft is shown only when drafts are asked for or the board matched.
    if (m.lifecycle_status == "draft" && !ctx.include_drafts && !boardMatch) continue;
    // Installed documents are never recommended; they appear only in updates when the library
    // version compares newer. This runs after the persona and lifecycle filters, so a deprecated
    // or yanked installed document gets no update notice.
    if (auto it = installed.find(m.doc_id); it != installed.end()) {
      if (CompareSemver(m.version, it->second) > 0) updates.emplace_back(updateItem(m, it->second));
      continue;
    }
    std::optional<Scored> r = scoreDocument(s, m, boardMatch);
    // No value means a gate excluded the document; a zero score means nothing matched.
    if (!r || r->score == 0) continue;
    ranked.push_back({r->score, recItem(m, *r)});
  }
  // Stable, so equal scores keep ascending doc id order.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return a.score > b.score; });
  // Below 1 means 20; there is no upper bound, so a limit of 1000 allows 1000.
  const size_t limit = ctx.limit < 1 ? 20 : static_cast<size_t>(ctx.limit);
  json::Array recommendations;
  for (size_t i = 0; i < ranked.size() && i < limit; ++i) recommendations.emplace_back(std::move(ranked[i].item));

  return json::makeMap({{"ok", true},
                        {"persona", ctx.persona},
                        {"recommendations", std::move(recommendations)},
                        {"updates_available", std::move(updates)}});
}

}  // namespace doclib
