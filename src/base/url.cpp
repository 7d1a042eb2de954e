#include "base/url.h"

#include <algorithm>

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace url {

namespace urls = boost::urls;

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr urls::grammar::lut_chars kSegmentKept = urls::unreserved_chars + urls::grammar::lut_chars("$&+:=@");

// Characters that may stand as they are after the authority: unreserved,
// reserved but for the brackets (which only an IPv6 host may hold), and "%"
// (whose escapes the parser then checks).
constexpr urls::grammar::lut_chars kUriChars =
    urls::unreserved_chars + urls::grammar::lut_chars(":/?#@!$&'()*+,;=%");

bool hasControl(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// Percent-encodes, after the authority, the bytes a URL cannot hold. The
// authority itself is left alone for the parser to judge.
std::string encodeStrayBytes(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(colon + 1, 2) != "//") return std::string(text);
  size_t end = text.find_first_of("/?#", colon + 3);
  if (end == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, end));
  static const char hex[] = "0123456789ABCDEF";
  for (char ch : text.substr(end)) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80 && kUriChars(ch)) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string escapePathSegment(std::string_view segment) { return urls::encode(segment, kSegmentKept); }

std::string escapeQueryComponent(std::string_view component) {
  urls::encoding_opts opt;
  opt.space_as_plus = true;
  return urls::encode(component, urls::unreserved_chars, opt);
}

std::optional<HttpUrl> parseHttpUrl(std::string_view text) {
  if (hasControl(text)) return std::nullopt;
  std::string encoded = encodeStrayBytes(text);
  auto parsed = urls::parse_uri(encoded);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  const urls::url_view& u = *parsed;
  // The parser may stop early inside the authority and read the rest as a
  // path ("localhost:8o" as port 8 and path "o"); the authority must be
  // everything up to the first "/", "?" or "#".
  size_t begin = encoded.find("//") + 2;
  size_t end = std::min(encoded.find_first_of("/?#", begin), encoded.size());
  if (u.encoded_authority() != std::string_view(encoded).substr(begin, end - begin)) return std::nullopt;
  HttpUrl out;
  out.scheme = std::string(u.scheme());
  switch (u.host_type()) {
    case urls::host_type::ipv6:
      out.ipv6 = true;
      out.host = std::string(u.encoded_host_address());
      break;
    case urls::host_type::ipvfuture: out.host = std::string(u.encoded_host()); break;
    default: out.host = u.host_address(); break;
  }
  if (out.host.empty()) return std::nullopt;
  out.port = std::string(u.port());
  out.target = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  if (u.has_query()) out.target.append("?").append(u.encoded_query());
  return out;
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
  }
  return out;
}

}  // namespace url
