/*
 * Validates and orders "v"-prefixed versions straight from their text, with no conversion to
 * integers. Parse cuts the input into views and refuses whatever does not fit; IsValidSemver asks
 * only whether that worked, while CompareSemver parses both sides and then goes through major,
 * minor, patch and pre-release until one differs. The comparing helpers lean on the checks made in
 * Parse, so they need its output, not raw text.
 */
#include "updater/semver.h"

#include <optional>
#include <string>
#include <vector>

namespace updater {
namespace {

// The views point into the caller's text and must not outlive it. The "0" defaults make "v1.3"
// equal to "v1.3.0".
struct Parsed {
  std::string_view major, minor = "0", patch = "0";
  std::string_view prerelease;  // without the "-"; empty when absent
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A run of digits without a leading zero ("0" alone is fine).
bool TakeNumber(std::string_view& s, std::string_view& out) {
  size_t n = 0;
  while (n < s.size() && IsDigit(s[n])) ++n;
  // CompareNumbers ranks by length first, so "01" has to fail here. On failure s and out stay
  // untouched.
  if (n == 0 || (n > 1 && s[0] == '0')) return false;
  out = s.substr(0, n);
  s.remove_prefix(n);
  return true;
}

bool IsNumeric(std::string_view id) {
  for (char c : id)
    if (!IsDigit(c)) return false;
  return !id.empty();
}

// Dot-separated, non-empty identifiers; numeric ones without leading zero
// when `numeric_rule` applies (pre-release, not build metadata).
bool ValidIdentifiers(std::string_view s, bool numeric_rule) {
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Catches an empty input as well as a leading, trailing or doubled dot: "a..b" yields an empty
    // second identifier.
    if (id.empty()) return false;
    for (char c : id)
      if (!IsIdentChar(c)) return false;
    if (numeric_rule && IsNumeric(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::optional<Parsed> Parse(std::string_view v) {
  if (v.empty() || v[0] != 'v') return std::nullopt;
  v.remove_prefix(1);
  Parsed p;
  if (!TakeNumber(v, p.major)) return std::nullopt;
  // Ending after the major number is fine, but a suffix is not: "v1-beta" fails the dot test
  // below.
  if (v.empty()) return p;
  if (v[0] != '.') return std::nullopt;
  v.remove_prefix(1);
  if (!TakeNumber(v, p.minor)) return std::nullopt;
  if (v.empty()) return p;
  if (v[0] != '.') return std::nullopt;
  v.remove_prefix(1);
  if (!TakeNumber(v, p.patch)) return std::nullopt;
  if (!v.empty() && v[0] == '-') {
    // For "-rc.1+build.5" end is 5, so the pre-release is "rc.1" and "+build.5" remains for the
    // build check.
    size_t end = v.find('+');
    p.prerelease = v.substr(1, end == std::string_view::npos ? end : end - 1);
    if (!ValidIdentifiers(p.prerelease, true)) return std::nullopt;
    v.remove_prefix(1 + p.prerelease.size());
  }
  if (!v.empty() && v[0] == '+') {
    if (!ValidIdentifiers(v.substr(1), false)) return std::nullopt;
    // Build metadata is checked but not stored in Parsed, so it cannot affect the order.
    v = {};
  }
  if (!v.empty()) return std::nullopt;
  return p;
}

int Sign(int x) { return (x > 0) - (x < 0); }

// Whole numbers without leading zeros: the longer is larger, then by digits.
int CompareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return Sign(a.compare(b));
}

std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

int ComparePrerelease(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (a.empty()) return 1;  // a release outranks any pre-release
  if (b.empty()) return -1;
  auto left = Split(a), right = Split(b);
  for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
    bool ln = IsNumeric(left[i]), rn = IsNumeric(right[i]);
    int c;
    if (ln && rn) {
      c = CompareNumbers(left[i], right[i]);
    } else if (ln != rn) {
      c = ln ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else {
      c = Sign(left[i].compare(right[i]));
    }
    if (c != 0) return c;
  }
  // All shared identifiers were equal, so the side with more of them ranks higher: "alpha" is
  // below "alpha.1".
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

}  // namespace

bool IsValidSemver(std::string_view version) { return Parse(version).has_value(); }

int CompareSemver(std::string_view a, std::string_view b) {
  auto pa = Parse(a), pb = Parse(b);
  if (!pa || !pb) return pa ? 1 : (pb ? -1 : 0);
  if (int c = CompareNumbers(pa->major, pb->major)) return c;
  if (int c = CompareNumbers(pa->minor, pb->minor)) return c;
  if (int c = CompareNumbers(pa->patch, pb->patch)) return c;
  return ComparePrerelease(pa->prerelease, pb->prerelease);
}

}  // namespace updater
