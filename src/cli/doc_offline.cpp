/*
 * Answers document sub-commands offline from the local store named by KELP_DATA_DIR and
 * KELP_REPO_ROOT. runDocOffline gathers the flags into a RunnerInput once, then dispatches by name
 * to handlers defined with the other offline sources; an unknown name gets an unknown_command
 * object. The helpers here shape answers: answerOf turns a failure into its error envelope and
 * toMap converts records into maps. There are also lenient parsers for integer and byte-range
 * flags, and a step that adds ready-made read commands to outline sections.
 */
#include "cli/doc_offline.h"

#include <charconv>
#include <limits>
#include <map>

#include "base/files.h"
#include "base/utf8.h"
#include "cli/doc_offline_internal.h"
#include "doclib/disclosure/hrefs.h"

namespace cli {

json::Object unknownCommand(const std::string& sub) {
  return json::makeMap({{"ok", false},
                        {"error_code", "unknown_command"},
                        {"error", "Unknown doc command: " + sub}});
}

// Each call builds a store anew from the two raw settings.
doclib::Store storeFor(const RunnerInput& in) { return doclib::NewStore(in.dataDirSetting, in.repoRootSetting); }

json::Object answerOf(std::expected<json::Object, doclib::DocErrorEnvelope> result) {
  if (!result) return toMap(result.error().toValue());
  return toMap(json::Value(std::move(*result)));
}

json::Object invalidJson(const std::string& message) {
  return toMap(doclib::DocErrorEnvelope::make(400, "invalid_json", message).toValue());
}

std::optional<std::string> readAllInput(std::FILE* input) {
  if (!input) return std::nullopt;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, input)) > 0) out.append(buf, n);
  if (std::ferror(input)) return std::nullopt;
  return out;
}

int64_t readIntFlag(std::string_view text) {
  if (text.empty()) return 0;
  bool negative = false;
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  // Any other character gives 0: "12a", " 5" and "1.5" all read as 0.
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Negatives allow one more than kMax, since the smallest int64_t has magnitude kMax + 1.
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Saturates: "99999999999999999999" gives INT64_MAX; "-9223372036854775808" equals kMax + 1, so
  // it passes on to the next line.
  if (ec == std::errc::result_out_of_range || value > kMax + (negative ? 1 : 0))
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  // Negating kMax + 1 as int64_t would overflow, so that value maps straight to the minimum.
  if (negative) return value == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

ByteRange parseRangeFlag(std::string_view raw) {
  // Lowering makes the "bytes=" prefix case-insensitive; surrounding spaces are dropped.
  std::string text = utf8::asciiLower(utf8::trim(raw));
  // A blank flag is valid with no bounds.
  if (text.empty()) return {std::nullopt, std::nullopt, true};
  std::string_view s = text;
  if (s.starts_with("bytes=")) s.remove_prefix(6);
  size_t dash = s.find('-');
  // No dash, or a leading dash as in the suffix form "-500", gives an invalid range.
  if (dash == std::string_view::npos || dash == 0) return {};
  // A non-negative decimal, optionally signed ("+5" reads as 5; "-0" as 0).
  auto readBound = [](std::string_view part) -> std::optional<int64_t> {
    if (part.empty()) return std::nullopt;
    std::string_view digits = part;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    // One sign at most: "+-1" must not read as -1.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The end check rejects trailing text such as "5x" and values too large for int64_t.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    // "-0" is the only negative bound accepted.
    if (negative && v != 0) return std::nullopt;
    return v;
  };
  std::optional<int64_t> first = readBound(s.substr(0, dash));
  if (!first) return {};
  std::string_view rest = s.substr(dash + 1);
  // "100-" gives first 100 with an open end; "bytes=0-99" gives 0 and 99. Whether last is at least
  // first is not checked here.
  if (rest.empty()) return {first, std::nullopt, true};
  std::optional<int64_t> last = readBound(rest);
  if (!last) return {};
  return {first, last, true};
}

json::Object toMap(const json::Value& value) {
  // A plain map is returned as it stands; records, including any nested inside, are converted
  // deeply below.
  if (value.isObject() && !value.asObject().isRecord()) return value.asObject();
  if (!value.isObject()) {
    return json::makeMap({{"ok", false},
                          {"error_code", "unmarshal_error"},
                          {"error", "json: cannot unmarshal into a map: the value is not an object"}});
  }
  return json::toMapDeep(value).asObject();
}

void attachCliCmdToOutline(json::Object& answer) {
  const json::Value* ok = answer.find("ok");
  const json::Value* docId = answer.find("doc_id");
  // Only successful answers with a non-empty doc_id get commands; sections without a section_id
  // are skipped.
  if (!ok || !ok->isBool() || !ok->asBool()) return;
  if (!docId || !docId->isString() || docId->asString().empty()) return;
  json::Value* sections = answer.find("sections");
  if (!sections || !sections->isArray()) return;
  for (json::Value& s : sections->asArray()) {
    if (!s.isObject()) continue;
    json::Object& section = s.asObject();
    const json::Value* id = section.find("section_id");
    if (!id || !id->isString() || id->asString().empty()) continue;
    // A record keeps its declared place for the command; a plain object sorts it.
    section.set("cli_cmd", doclib::readCommand(docId->asString(), id->asString()));
  }
}

json::Object runDocOffline(const std::string& sub, const ParsedArgs& args, const AutoContext& ctx,
                           std::FILE* input) {
  RunnerInput in{sub, args, ctx, input};
  in.dataDirSetting = files::getEnv("KELP_DATA_DIR");
  in.repoRootSetting = files::getEnv("KELP_REPO_ROOT");
  // Malformed or missing max-bytes and limit become 0.
  in.maxBytes = readIntFlag(args.value("max-bytes"));
  in.limit = readIntFlag(args.value("limit"));
  in.docId = args.first();

  using Handler = json::Object (*)(const RunnerInput&);
  static const std::map<std::string, Handler, std::less<>> kHandlers = {
      {"guide", runGuide},     {"index-map", runIndexMap}, {"list", runList},
      {"outline", runOutline}, {"manifest", runManifest},  {"read", runRead},
      {"recommend", runRecommend}, {"search", runSearch}, {"seed", runSeed},     {"manifests", runManifests},
      {"blob", runBlob},       {"import", runImport},     {"verify", runImport},
      {"import-tree", runImportTree},     {"save-download", runSaveDownload}, {"remove", runRemove}, {"validate", runValidate},
  };
  auto it = kHandlers.find(sub);
  // An unknown name is still answered with an object, never nothing.
  if (it == kHandlers.end()) return unknownCommand(sub);
  return it->second(in);
}

}  // namespace cli
