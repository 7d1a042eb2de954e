#include "project/target_requests.h"

#include <charconv>

#include "base/utf8.h"

namespace project {

// The target id of set and remove: the `id` flag, else the first positional.
std::string targetId(const cli::ParsedArgs& args) {
  std::string id(utf8::trim(args.value("id")));
  if (id.empty()) id = utf8::trim(args.first());
  return id;
}

// The port as a JSON integer when it reads as a decimal integer (with an
// optional sign), else the trimmed text; the backend judges the value.
json::Value webPortValue(std::string_view raw) {
  std::string_view text = utf8::trim(raw);
  std::string_view digits = text;
  std::string number;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    if (digits.front() == '-') number = "-";
    digits.remove_prefix(1);
  }
  bool allDigits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (allDigits) {
    number += digits;
    int64_t n = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    if (ec == std::errc() && end == number.data() + number.size()) return json::Value(n);
  }
  return json::Value(text);
}

// The upsert body: one key for every flag given, with its raw value.
json::Object setBody(const cli::ParsedArgs& args, const std::string& projectDir, const std::string& id) {
  json::Object body = json::makeMap({{"project_dir", projectDir}, {"id", id}});
  struct Field {
    const char* flag;
    const char* alternative;  // used when flag is absent; may be null
    const char* key;
  };
  static constexpr Field kFields[] = {
      {"name", nullptr, "name"},
      {"board", "profile", "target_profile"},
      {"lang", nullptr, "lang"},
      {"type", "project-type", "project_type"},
      {"mode", nullptr, "mode"},
      {"abi", nullptr, "abi"},
      {"cwd", nullptr, "cwd"},
      {"build-cmd", nullptr, "build_cmd"},
      {"run-cmd", nullptr, "run_cmd"},
      {"artifact", "host-artifact", "host_artifact"},
      {"target-bin-path", nullptr, "target_bin_path"},
      {"framebuffer", nullptr, "framebuffer"},
      {"safe-state-cmd", nullptr, "safe_state_cmd"},
  };
  for (const Field& f : kFields) {
    if (args.on(f.flag)) body.set(f.key, args.value(f.flag));
    else if (f.alternative && args.on(f.alternative)) body.set(f.key, args.value(f.alternative));
  }
  if (args.on("web-port")) body.set("web_port", webPortValue(args.value("web-port")));
  if (args.on("create-manifest")) body.set("create_manifest", true);
  return body;
}

json::Object initBody(const cli::ParsedArgs& args, const std::string& projectDir) {
  std::string profile(utf8::trim(args.value("board")));
  if (profile.empty()) profile = utf8::trim(args.value("profile"));
  json::Object body = json::makeMap(
      {{"project_dir", projectDir}, {"target_profile", profile}, {"force", args.on("force")}});
  std::string projectId(utf8::trim(args.value("project-id")));
  if (!projectId.empty()) body.set("project_id", projectId);
  return body;
}

}  // namespace project
