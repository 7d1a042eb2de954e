/*
 * Checks listen addresses, Host headers, Origin headers and content types against loopback-only
 * rules. All host checks share one splitter that lower-cases the host and strips IPv6 brackets,
 * and one fixed set of loopback names.
 */
#include "service/loopback_guard.h"

#include <algorithm>
#include <charconv>

#include "base/utf8.h"

namespace service {

namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct HostPort {
  std::string host;  // lower case, brackets removed
  // Views into the caller's text, so it must not outlive that text.
  std::string_view port;
};

// Splits "host", "host:port", "[v6]" or "[v6]:port"; nothing when malformed.
std::optional<HostPort> splitHostPort(std::string_view text) {
  HostPort out;
  if (text.starts_with("[")) {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = utf8::asciiLower(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      // Example: "[::1]:8080" gives host "::1" and port "8080"; "[::1]x" or "[::1]:" is malformed,
      // since an empty port is not all digits.
      if (!rest.starts_with(":") || !allDigits(rest.substr(1))) return std::nullopt;
      out.port = rest.substr(1);
    }
    return out;
  }
  size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    if (!allDigits(text.substr(colon + 1))) return std::nullopt;
    out.port = text.substr(colon + 1);
    text = text.substr(0, colon);
  }
  out.host = utf8::asciiLower(text);
  return out;
}

bool isLoopbackName(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

}  // namespace

std::optional<ListenAddress> parseListenAddress(std::string_view text) {
  std::optional<HostPort> hp = splitHostPort(text);
  // A listen address needs a port of one to five digits, so "localhost" alone or "localhost:" is
  // refused.
  if (!hp || hp->port.empty() || hp->port.size() > 5 || !isLoopbackName(hp->host)) return std::nullopt;
  // A bracketless "::1" would have been split at its first colon above.
  if (hp->host == "::1" && !text.starts_with("[")) return std::nullopt;
  unsigned port = 0;
  std::from_chars(hp->port.data(), hp->port.data() + hp->port.size(), port);
  // Five digits can still exceed 65535, so "99999" is refused; "localhost" then listens on
  // 127.0.0.1.
  if (port > 65535) return std::nullopt;
  return ListenAddress{hp->host == "::1" ? "::1" : "127.0.0.1", static_cast<unsigned short>(port)};
}

bool isLoopbackHost(std::string_view hostHeader) {
  std::string_view text = utf8::trim(hostHeader);
  std::optional<HostPort> hp = splitHostPort(text);
  if (!hp || !isLoopbackName(hp->host)) return false;
  // A Host header may omit the port; "LOCALHOST:80" passes after lower-casing.
  return hp->host != "::1" || text.starts_with("[");
}

bool isLoopbackOrigin(std::string_view origin) {
  std::string text = utf8::asciiLower(utf8::trim(origin));
  std::string_view rest = text;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return false;
  }
  // One trailing slash is dropped; any path beyond it leaves a slash in the host or port, which
  // then fails the check.
  if (rest.ends_with("/")) rest.remove_suffix(1);
  return isLoopbackHost(rest);
}

bool isJsonContentType(std::string_view contentType) {
  // Parameters after ';' are dropped and case ignored: "Application/JSON; charset=utf-8" matches,
  // "application/json-patch+json" does not.
  std::string_view media = contentType.substr(0, contentType.find(';'));
  return utf8::asciiLower(utf8::trim(media)) == "application/json";
}

}  // namespace service
