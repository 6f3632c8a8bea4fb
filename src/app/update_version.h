#pragma once
// Semantic Versioning 2.0.0 parsing and precedence, used to decide whether a
// release manifest names a newer version than the one running.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrove {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
  // Build metadata is accepted and ignored: it has no precedence.
};

// Strict "MAJOR.MINOR.PATCH[-pre.release][+build]": numeric parts without
// leading zeros, identifiers of [0-9A-Za-z-], no empty identifier. No "v".
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: negative, zero or positive as a is lower, equal or higher.
int compare_semver(const SemVer& a, const SemVer& b);

// True only when candidate parses, current parses, and candidate has higher
// precedence: an equal or lower version is never an update.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace vantrove
