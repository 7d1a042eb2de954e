// URL checks of the loopback client.
#include <algorithm>

#include "base/files.h"
#include "base/url.h"
#include "base/utf8.h"
#include "core/loopback.h"

namespace core {

// IPv6 hosts are compared bracket-free and only as the text "::1", so other spellings such as
// 0:0:0:0:0:0:0:1 are refused.
bool isLoopbackHost(const url::HttpUrl& u) {
  std::string host = utf8::asciiLower(u.host);
  if (u.ipv6) return host == "::1";
  return host == "127.0.0.1" || host == "localhost";
}

UrlCheck validateLoopbackBaseURL(std::string_view raw) {
  std::string text(utf8::trim(raw));
  // A blank setting yields an empty URL and no error, meaning the setting is off.
  if (text.empty()) return {};
  std::optional<url::HttpUrl> url = url::parseHttpUrl(text);
  // A parse failure is reported as Invalid; a well-formed URL that is not http or not loopback is
  // reported as Refusing.
  if (!url) return {"", "Invalid KELP_DOC_LIB_URL: " + text};
  if (utf8::asciiLower(url->scheme) != "http" || !isLoopbackHost(*url))
    return {"", "Refusing non-loopback KELP_DOC_LIB_URL: " + text};
  while (!text.empty() && text.back() == '/') text.pop_back();
  // The accepted URL is the trimmed input minus trailing slashes, not a re-serialised form, so
  // case and percent escapes survive.
  return {text, ""};
}

UrlCheck resolveBackendBaseURL(const std::string& docLibURL) {
  std::string backend(utf8::trim(files::getEnv("KELP_BACKEND_URL")));
  if (!backend.empty()) {
    UrlCheck check = validateLoopbackBaseURL(backend);
    if (!check.error.empty()) {
      static constexpr std::string_view kFrom = "KELP_DOC_LIB_URL";
      // Both names are 16 characters long, so stepping 16 past each match skips the text just
      // replaced.
      for (size_t at = check.error.find(kFrom); at != std::string::npos;
           at = check.error.find(kFrom, at + 16))
        check.error.replace(at, kFrom.size(), "KELP_BACKEND_URL");
    }
    return check;
  }
  // The suffix match is case-sensitive and expects a docLibURL without a trailing slash; an empty
  // docLibURL gives an empty base.
  static constexpr std::string_view kSuffix = "/api/doc-library";
  std::string base = docLibURL;
  if (base.ends_with(kSuffix)) base.resize(base.size() - kSuffix.size());
  return {base, ""};
}

std::string buildQuery(std::vector<std::pair<std::string, std::string>> pairs) {
  std::erase_if(pairs, [](const auto& p) { return p.second.empty(); });
  if (pairs.empty()) return "";
  // A stable sort keeps repeated keys in the order they were given.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "?";
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += '&';
    out += url::escapeQueryComponent(pairs[i].first) + "=" + url::escapeQueryComponent(pairs[i].second);
  }
  return out;
}

bool isKelpDesktopRunning(const std::string& docLibURL) {
  std::string probe;
  if (!docLibURL.empty()) {
    probe = docLibURL + "/guide";
  } else {
    UrlCheck backend = validateLoopbackBaseURL(files::getEnv("KELP_BACKEND_URL"));
    if (backend.url.empty()) return false;
    // With no doc-library URL the probe goes to the backend's doc-library path; an unset or
    // refused backend setting means not running.
    probe = backend.url + "/api/doc-library/guide";
  }
  LoopbackAnswer answer = requestLoopbackJSON(probe, "GET", nullptr, kProbeTimeout);
  // Running means a 200 answer whose body is an object with ok set to boolean true.
  if (!answer.error.empty() || answer.status != 200 || !answer.body) return false;
  const json::Value* ok = answer.body->find("ok");
  return ok && ok->isBool() && ok->asBool();
}

std::expected<Endpoints, Answer> endpointsFromEnvironment() {
  UrlCheck docLib = validateLoopbackBaseURL(files::getEnv("KELP_DOC_LIB_URL"));
  if (!docLib.error.empty())
    return std::unexpected(Answer{
        json::makeMap({{"ok", false}, {"error_code", "unsafe_doc_lib_url"}, {"error", docLib.error}}), 2, true});
  // The doc-library setting is checked first, so when both are bad only its refusal is returned.
  UrlCheck backend = resolveBackendBaseURL(docLib.url);
  if (!backend.error.empty())
    return std::unexpected(Answer{
        json::makeMap({{"ok", false}, {"error_code", "unsafe_backend_url"}, {"error", backend.error}}), 2, true});
  return Endpoints{docLib.url, backend.url};
}

}  // namespace core
