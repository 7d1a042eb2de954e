// URLs: percent-encoding, and reading the http URLs the tool is configured
// with. Every escaped path segment or query text, and every request target,
// comes from here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace url {

// One path segment: unreserved characters and $ & + : = @ stay, every other
// byte becomes "%" and two upper-case hex digits.
std::string escapePathSegment(std::string_view segment);

// One key or value of a query in form encoding: unreserved characters stay,
// a blank becomes "+", every other byte "%" and two upper-case hex digits.
std::string escapeQueryComponent(std::string_view component);

// Decodes %XX escapes; with plusIsSpace (query components) "+" reads as a
// blank. Nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

// The parts of an absolute URL with an authority that a request needs.
struct HttpUrl {
  std::string scheme;  // as written
  std::string host;    // percent-decoded, without the brackets of an IPv6 literal
  bool ipv6 = false;   // the host was an IPv6 literal
  std::string port;    // digits as written; "" when absent
  std::string target;  // encoded path ("/" when empty) and query: the request target
};

// Reads text as an absolute URL with an authority, as a person writes one in
// a setting: bytes that can never stand in a URL's path, query or fragment
// (blanks, non-ASCII, " < > \ ^ ` { | }) are percent-encoded first; the rest
// must be a valid URL, so userinfo with blanks, "%zz" or a port that is not
// digits is refused. Nothing when the text is not such a URL, holds a control
// character, or has an empty host.
std::optional<HttpUrl> parseHttpUrl(std::string_view text);

}  // namespace url
