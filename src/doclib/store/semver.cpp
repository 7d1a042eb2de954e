/*
 * Compares version texts by splitting each into numeric core parts and dot-separated pre-release
 * identifiers. splitVersion parses with splitOn and readCorePart. CompareSemver then compares core
 * parts by value, and pre-release identifiers through isNumeric and compareDigits, so numbers of
 * any length compare by value. Nothing is validated, so malformed text still yields a result.
 */
#include "doclib/store/semver.h"

#include <charconv>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace doclib {

namespace {

// core holds one parsed number per dot-separated part. prerelease holds views into the caller's
// text, so it is usable only while that text lives.
struct SplitVersion {
  std::vector<int64_t> core;
  std::vector<std::string_view> prerelease;
};

// Always returns at least one part and keeps empty ones: "1..2" gives "1", "" and "2", and ""
// gives a single empty part.
std::vector<std::string_view> splitOn(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// A decimal integer with an optional sign; anything else counts as 0.
int64_t readCorePart(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  // from_chars accepts a leading minus but not a plus, hence the stripping above. Trailing text or
  // an overflowing value also gives 0, as for "1x" or "99999999999999999999".
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return 0;
  return v;
}

SplitVersion splitVersion(std::string_view text) {
  std::string_view v = utf8::trim(text);
  // Build metadata is cut first, so a '+' inside a pre-release also ends it: "1.0.0-rc+b" keeps
  // only "rc".
  if (size_t plus = v.find('+'); plus != std::string_view::npos) v = v.substr(0, plus);
  SplitVersion out;
  std::string_view core = v;
  // Only the first dash splits, so any later dashes stay inside the pre-release identifiers.
  if (size_t dash = v.find('-'); dash != std::string_view::npos) {
    core = v.substr(0, dash);
    std::string_view pre = v.substr(dash + 1);
    // A trailing dash leaves an empty pre-release, which adds no identifiers, so the version ranks
    // as a release.
    if (!pre.empty()) out.prerelease = splitOn(pre, '.');
  }
  for (std::string_view part : splitOn(core, '.')) out.core.push_back(readCorePart(part));
  return out;
}

bool isNumeric(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (c < '0' || c > '9') return false;
  return true;
}

// Compares two digit strings by value, whatever their length.
int compareDigits(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  // With leading zeros gone, the longer string is the bigger number. Equal lengths compare byte by
  // byte, which for digits is by value, so "01" equals "1".
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int sign(int64_t d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

}  // namespace

int CompareSemver(std::string_view a, std::string_view b) {
  SplitVersion va = splitVersion(a), vb = splitVersion(b);
  size_t n = std::max(va.core.size(), vb.core.size());
  for (size_t i = 0; i < n; ++i) {
    // Missing trailing parts count as 0, so "1.0" equals "1.0.0".
    int64_t x = i < va.core.size() ? va.core[i] : 0;
    int64_t y = i < vb.core.size() ? vb.core[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (va.prerelease.empty() && vb.prerelease.empty()) return 0;
  // A release ranks above any pre-release of the same core.
  if (va.prerelease.empty()) return 1;
  if (vb.prerelease.empty()) return -1;
  size_t m = std::min(va.prerelease.size(), vb.prerelease.size());
  for (size_t i = 0; i < m; ++i) {
    std::string_view x = va.prerelease[i], y = vb.prerelease[i];
    if (x == y) continue;
    bool xn = isNumeric(x), yn = isNumeric(y);
    if (xn && yn) {
      if (int c = compareDigits(x, y); c != 0) return c;
      continue;
    }
    // A numeric identifier ranks below an alphanumeric one, and two alphanumeric identifiers
    // compare by bytes.
    if (xn) return -1;
    if (yn) return 1;
    return x < y ? -1 : 1;
  }
  // When all shared identifiers are equal, the longer list ranks higher, so alpha.1 is above
  // alpha.
  return sign(static_cast<int64_t>(va.prerelease.size()) - static_cast<int64_t>(vb.prerelease.size()));
}

}  // namespace doclib
