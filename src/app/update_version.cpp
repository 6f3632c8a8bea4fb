/*
 * Parses strict semantic version strings and orders them by precedence. parse_semver first cuts
 * off build metadata at the first '+', then the pre-release at the first '-' of what is left. It
 * validates each dot-separated list and finally requires exactly three numeric core parts.
 * compare_semver orders the core numbers, then the pre-release identifiers. is_newer_version joins
 * the two, treating any unparsable string as not newer.
 */
#include "app/update_version.h"

#include <charconv>

namespace vantrove {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// "0" is accepted but "01" is not. A value above the unsigned long long range makes from_chars
// fail, so such a part is rejected rather than wrapped.
std::optional<unsigned long long> numeric_part(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Splits at '.', keeping empty pieces so that "1..2" is rejected.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? s.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Build identifiers may keep leading zeros; only pre-release ones are checked for them.
bool valid_identifiers(const std::vector<std::string_view>& ids, bool is_pre_release) {
  for (auto id : ids) {
    if (id.empty()) return false;
    for (char c : id)
      if (!is_identifier_char(c)) return false;
    // Numeric pre-release identifiers must not have leading zeros.
    if (is_pre_release && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  std::string_view core = text;
  std::string_view build, pre;
  bool has_pre = false;
  // The '+' is split first, so a hyphen in build metadata, as in "1.0.0+build-5", is not taken for
  // a pre-release. The later '-' search takes the first dash, so "1.0.0-rc-1" has the pre-release
  // "rc-1".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    if (!valid_identifiers(split_dots(build), false)) return std::nullopt;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    has_pre = true;
    core = core.substr(0, dash);
    if (!valid_identifiers(split_dots(pre), true)) return std::nullopt;
  }
  auto parts = split_dots(core);
  if (parts.size() != 3) return std::nullopt;
  SemVer v;
  auto major = numeric_part(parts[0]);
  auto minor = numeric_part(parts[1]);
  auto patch = numeric_part(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (has_pre) {
    for (auto id : split_dots(pre)) v.pre_release.emplace_back(id);
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  auto cmp = [](unsigned long long x, unsigned long long y) {
    return x < y ? -1 : (x > y ? 1 : 0);
  };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A version with a pre-release has lower precedence than the release.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // 1.0.0 against 1.0.0-rc.1 gives 1; two releases give 0.
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
  }
  std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Compare numerically without overflow: no leading zeros, so the
      // longer digit string is the larger number.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;  // ASCII order
    }
  }
  // When all shared identifiers are equal, the longer list wins: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  return cmp(a.pre_release.size(), b.pre_release.size());
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = parse_semver(candidate);
  auto b = parse_semver(current);
  return a && b && compare_semver(*a, *b) > 0;
}

}  // namespace vantrove
