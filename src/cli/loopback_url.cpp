// URL checks of the loopback client.
#include <algorithm>

#include "base/files.h"
#include "base/utf8.h"
#include "cli/loopback.h"

namespace cli {

namespace {

// ASCII-only tests that do not depend on the locale.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Characters a host name may hold besides letters and digits.
bool isHostChar(char c) {
  // Every byte from 0x80 up passes, so UTF-8 host names are accepted as raw bytes. Brackets and
  // "%" are also allowed.
  if (isAsciiLetter(c) || isAsciiDigit(c) || static_cast<unsigned char>(c) >= 0x80) return true;
  return std::string_view("-._~!$&'()*+,;=:[]<>\"%").find(c) != std::string_view::npos;
}

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), isAsciiDigit);
}

// The scheme before the first ":", or "" when the text has none.
std::string_view schemeOf(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (isAsciiLetter(c)) continue;
    if (i > 0 && (isAsciiDigit(c) || c == '+' || c == '-' || c == '.')) continue;
    if (c == ':' && i > 0) return s.substr(0, i);
    return {};
  }
  return {};
}

bool splitHostPort(std::string_view hostport, ParsedUrl& out) {
  // A bracketed IPv6 literal: the host is the text between the brackets. Anything after "]" must
  // be empty or ":" plus digits, so "[::1]:8080" gives host "::1" and port "8080".
  if (hostport.starts_with("[")) {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return false;
    out.host = std::string(hostport.substr(1, close - 1));
    std::string_view rest = hostport.substr(close + 1);
    if (rest.empty()) return true;
    if (!rest.starts_with(":") || !allDigits(rest.substr(1))) return false;
    out.port = std::string(rest.substr(1));
    return true;
  }
  // Otherwise the last ":" splits off the port. An empty port, as in "host:", passes because
  // allDigits is true for an empty string.
  size_t colon = hostport.rfind(':');
  std::string_view host = hostport;
  if (colon != std::string_view::npos) {
    std::string_view port = hostport.substr(colon + 1);
    if (!allDigits(port)) return false;
    out.port = std::string(port);
    host = hostport.substr(0, colon);
  }
  if (!std::all_of(host.begin(), host.end(), isHostChar)) return false;
  out.host = std::string(host);
  return true;
}

}  // namespace

std::optional<ParsedUrl> parseUrl(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  ParsedUrl out;
  std::string_view rest = text;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view scheme = schemeOf(rest);
  out.scheme = std::string(scheme);
  if (!scheme.empty()) rest.remove_prefix(scheme.size() + 1);
  if (!rest.starts_with("//")) return out;  // no authority: the host stays empty
  rest.remove_prefix(2);
  size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (!splitHostPort(authority, out)) return std::nullopt;
  out.target = target.empty() || target.front() == '?' ? "/" + std::string(target)
                                                      : std::string(target);
  return out;
}

UrlCheck validateLoopbackBaseURL(std::string_view raw) {
  std::string text(utf8::trim(raw));
  if (text.empty()) return {};
  std::optional<ParsedUrl> url = parseUrl(text);
  if (!url || url->scheme.empty() || url->host.empty())
    return {"", "Invalid KELP_DOC_LIB_URL: " + text};
  std::string host = utf8::asciiLower(url->host);
  bool loopback = host == "127.0.0.1" || host == "localhost" || host == "::1";
  if (utf8::asciiLower(url->scheme) != "http" || !loopback)
    return {"", "Refusing non-loopback KELP_DOC_LIB_URL: " + text};
  while (!text.empty() && text.back() == '/') text.pop_back();
  return {text, ""};
}

// A non-blank KELP_BACKEND_URL wins and goes through the same check, with the variable name in its
// errors rewritten. Otherwise the base is docLibURL with one trailing "/api/doc-library" removed,
// and it is not checked here.
UrlCheck resolveBackendBaseURL(const std::string& docLibURL) {
  std::string backend(utf8::trim(files::getEnv("KELP_BACKEND_URL")));
  if (!backend.empty()) {
    UrlCheck check = validateLoopbackBaseURL(backend);
    if (!check.error.empty()) {
      static constexpr std::string_view kFrom = "KELP_DOC_LIB_URL";
      // Each search resumes 16 characters past the replacement, the length of "KELP_BACKEND_URL",
      // so the inserted name is not scanned again.
      for (size_t at = check.error.find(kFrom); at != std::string::npos;
           at = check.error.find(kFrom, at + 16))
        check.error.replace(at, kFrom.size(), "KELP_BACKEND_URL");
    }
    return check;
  }
  static constexpr std::string_view kSuffix = "/api/doc-library";
  std::string base = docLibURL;
  if (base.ends_with(kSuffix)) base.resize(base.size() - kSuffix.size());
  return {base, ""};
}

// Drops pairs with empty values and sorts the rest by key; the sort is stable, so repeated keys
// keep their order. Both sides are form-encoded: unreserved characters stay, a space becomes "+",
// and any other byte becomes "%XX" in upper-case hex. {{"q","a b"},{"kind","doc"}} gives
// "?kind=doc&q=a+b". If every value is empty, the result is "".
std::string buildQuery(std::vector<std::pair<std::string, std::string>> pairs) {
  std::erase_if(pairs, [](const auto& p) { return p.second.empty(); });
  if (pairs.empty()) return "";
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto encode = [](std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
      if (isAsciiLetter(static_cast<char>(c)) || isAsciiDigit(static_cast<char>(c)) || c == '-' ||
          c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0xF];
      }
    }
    return out;
  };
  std::string out = "?";
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += '&';
    out += encode(pairs[i].first) + "=" + encode(pairs[i].second);
  }
  return out;
}

// Probes the guide endpoint: docLibURL + "/guide" when that is known, else a validated
// KELP_BACKEND_URL + "/api/doc-library/guide". Only a 200 answer whose body holds a boolean "ok"
// of true counts as running. Transport errors, other statuses, a null body or a missing or
// non-boolean "ok" count as not running.
bool isKelpDesktopRunning(const std::string& docLibURL) {
  std::string probe;
  if (!docLibURL.empty()) {
    probe = docLibURL + "/guide";
  } else {
    UrlCheck backend = validateLoopbackBaseURL(files::getEnv("KELP_BACKEND_URL"));
    if (backend.url.empty()) return false;
    probe = backend.url + "/api/doc-library/guide";
  }
  LoopbackAnswer answer = requestLoopbackJSON(probe, "GET", nullptr, kProbeTimeout);
  if (!answer.error.empty() || answer.status != 200 || !answer.body) return false;
  const json::Value* ok = answer.body->find("ok");
  return ok && ok->isBool() && ok->asBool();
}

}  // namespace cli
