// The small parsers of the front end and the views: URLs and percent
// escapes, item and byte cursors, flags and numeric options, and version
// ordering. The first byte picks the parser; the rest is its
// text (lines are the tokens or the versions where it takes several).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "base/utf8.h"
#include "cli/flags.h"
#include "doclib/disclosure/cursor.h"
#include "doclib/frontmatter/values.h"
#include "doclib/store/semver.h"
#include "fuzz_common.h"

namespace {

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    out.emplace_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F'); }

// Every byte of an escaped text is kept (as the set allows) or a well-formed
// upper-case escape.
void checkEscaped(std::string_view escaped, std::string_view kept) {
  for (size_t i = 0; i < escaped.size(); ++i) {
    char c = escaped[i];
    if (c == '%') {
      FUZZ_CHECK(i + 2 < escaped.size() && isHex(escaped[i + 1]) && isHex(escaped[i + 2]));
      i += 2;
      continue;
    }
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-' || c == '.' ||
                      c == '_' || c == '~';
    FUZZ_CHECK(unreserved || kept.find(c) != std::string_view::npos);
  }
}

bool plainHost(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '.' || c == '-')) return false;
  return true;
}

void fuzzUrl(std::string_view text) {
  std::string segment = url::escapePathSegment(text);
  checkEscaped(segment, "$&+:=@");
  FUZZ_CHECK(url::percentDecode(segment, false) == std::string(text));
  std::string component = url::escapeQueryComponent(text);
  checkEscaped(component, "+");
  FUZZ_CHECK(url::percentDecode(component, true) == std::string(text));
  if (auto decoded = url::percentDecode(text, text.size() % 2)) FUZZ_CHECK(decoded->size() <= text.size());

  auto u = url::parseHttpUrl(text);
  if (!u) return;
  FUZZ_CHECK(!u->scheme.empty() && !u->host.empty());
  for (char c : u->port) FUZZ_CHECK(isDigit(c));
  FUZZ_CHECK(u->target.starts_with("/"));
  for (char c : u->target) FUZZ_CHECK(c > 0x20 && c < 0x7f && c != '#');
  // Written out again, the parts read back the same.
  if (u->ipv6 || !plainHost(u->host)) return;
  std::string again = u->scheme + "://" + u->host + (u->port.empty() ? "" : ":" + u->port) + u->target;
  auto v = url::parseHttpUrl(again);
  FUZZ_CHECK(v && v->scheme == u->scheme && v->host == u->host && v->port == u->port && v->target == u->target);
}

void checkCursor(std::string_view text, char prefix, doclib::ParsedCursor c) {
  std::string_view t = utf8::trim(text);
  if (!c.valid) return;
  FUZZ_CHECK(c.offset >= 0);
  if (t.empty()) {
    FUZZ_CHECK(c.offset == 0);
    return;
  }
  FUZZ_CHECK(t.size() > 2 && t[0] == prefix && t[1] == '_');
  std::string canonical = prefix == 'i' ? doclib::itemCursor(c.offset) : doclib::byteCursor(c.offset);
  // The cursor differs from the one handed out only by leading zeros.
  std::string_view digits = t.substr(2);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  FUZZ_CHECK(canonical.substr(2) == digits);
}

void fuzzCursor(std::string_view text) {
  checkCursor(text, 'i', doclib::parseItemCursor(text));
  checkCursor(text, 'b', doclib::parseByteCursor(text));
  // A cursor handed out reads back as its offset.
  uint64_t bits = 0;
  for (char c : text.substr(0, 8)) bits = bits << 8 | static_cast<unsigned char>(c);
  int64_t n = static_cast<int64_t>(bits >> 1);
  doclib::ParsedCursor item = doclib::parseItemCursor(doclib::itemCursor(n));
  FUZZ_CHECK(item.valid && item.offset == n);
  doclib::ParsedCursor byte = doclib::parseByteCursor(doclib::byteCursor(n));
  FUZZ_CHECK(byte.valid && byte.offset == n);
}

// What readPositive must accept: ASCII digits only, not zero, within size_t.
std::optional<size_t> positiveReference(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned __int128 v = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > std::numeric_limits<size_t>::max()) return std::nullopt;
  }
  if (v == 0) return std::nullopt;
  return static_cast<size_t>(v);
}

void fuzzFlags(std::string_view text) {
  std::vector<std::string> tokens = lines(text);
  cli::ParsedArgs args = cli::parseFlags(tokens);
  // A flag given a value is on, unless a switch's "=false", "=0", "=no" or
  // "=off" (any case) turned it off.
  for (const auto& [name, value] : args.values) {
    std::string lower;
    for (char c : value) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const bool offValue = lower == "false" || lower == "0" || lower == "no" || lower == "off";
    FUZZ_CHECK(args.on(name) || offValue);
  }
  // Positional arguments are the tokens themselves, in order.
  size_t at = 0;
  for (const std::string& p : args.positional) {
    while (at < tokens.size() && tokens[at] != p) ++at;
    FUZZ_CHECK(at < tokens.size());
    ++at;
  }
  // A flag's value is a whole token or what follows the "=" of one.
  for (const auto& [name, value] : args.values) {
    bool found = false;
    for (const std::string& t : tokens)
      found = found || t == value || (t.starts_with("--" + name + "=") && t.substr(name.size() + 3) == value);
    FUZZ_CHECK(found);
  }

  for (const std::string& piece : cli::splitCSV(text)) {
    FUZZ_CHECK(!piece.empty() && utf8::trim(piece) == piece);
    FUZZ_CHECK(piece.find(',') == std::string::npos && text.find(piece) != std::string_view::npos);
  }
  std::vector<std::string> pieces = cli::splitCSV(text);
  for (size_t i = 0; i < pieces.size(); ++i)
    for (size_t j = 0; j < i; ++j) FUZZ_CHECK(pieces[i] != pieces[j]);

  for (const std::string& t : tokens) {
    size_t n = 12345;
    bool ok = cli::readPositive(t, n);
    std::optional<size_t> want = positiveReference(t);
    FUZZ_CHECK(ok == want.has_value());
    FUZZ_CHECK(n == (ok ? *want : 12345));
  }
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

void fuzzSemver(std::string_view text) {
  std::vector<std::string> v = lines(text);
  while (v.size() < 3) v.emplace_back("0");
  const std::string &a = v[0], &b = v[1], &c = v[2];
  FUZZ_CHECK(doclib::CompareSemver(a, a) == 0);
  int ab = sign(doclib::CompareSemver(a, b)), ba = sign(doclib::CompareSemver(b, a));
  FUZZ_CHECK(ab == -ba);
  int bc = sign(doclib::CompareSemver(b, c)), ac = sign(doclib::CompareSemver(a, c));
  if (ab <= 0 && bc <= 0) FUZZ_CHECK(ac <= 0);
  if (ab >= 0 && bc >= 0) FUZZ_CHECK(ac >= 0);
  bool valid = doclib::IsValidSemver(a);
  FUZZ_CHECK(doclib::IsValidSemver(" " + a + "\t") == valid);
  // Build metadata never changes the order.
  if (valid && a.find('+') == std::string::npos) {
    std::string built(utf8::trim(a));
    built += "+build.7";
    FUZZ_CHECK(doclib::CompareSemver(built, a) == 0);
    FUZZ_CHECK(sign(doclib::CompareSemver(built, b)) == ab);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: fuzzUrl(text); break;
    case 1: fuzzCursor(text); break;
    case 2: fuzzFlags(text); break;
    default: fuzzSemver(text); break;
  }
  return 0;
}
