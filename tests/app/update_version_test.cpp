/*
 * Checks update version ordering against Semantic Versioning 2.0.0 precedence. One table runs
 * candidate/current pairs through is_newer_version, where a candidate that fails to parse is never
 * newer. A second test parses one version into its numeric parts and pre-release identifiers.
 */
#include "app/update_version.h"

#include <gtest/gtest.h>

namespace vantrove {
namespace {

struct VersionCase {
  const char* candidate;
  const char* current;
  bool newer;
};

TEST(UpdateVersion, OnlyHigherPrecedenceIsNewer) {
  // A major version too large to parse is rejected, yet an oversized numeric pre-release
  // identifier must still compare above 9.
  const VersionCase cases[] = {
      {"0.2.0", "0.1.10", true},
      {"0.1.11", "0.1.10", true},
      {"1.0.0", "0.99.99", true},
      {"0.1.10", "0.1.10", false},
      {"0.1.9", "0.1.10", false},          // numeric, not textual: 9 < 10
      {"0.1.10-beta.1", "0.1.10", false},  // a pre-release precedes its release
      {"0.1.10", "0.1.10-rc.1", true},
      {"0.1.10+build.7", "0.1.10", false},  // build metadata has no precedence
      // Pre-release order from the Semantic Versioning 2.0.0 example chain.
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
      {"1.0.0-beta", "1.0.0-alpha.beta", true},
      {"1.0.0-beta.2", "1.0.0-beta", true},
      {"1.0.0-beta.11", "1.0.0-beta.2", true},
      {"1.0.0-rc.1", "1.0.0-beta.11", true},
      {"1.0.0", "1.0.0-rc.1", true},
      {"1.0.0-beta.2", "1.0.0-beta.11", false},
      {"1.0.0-99999999999999999999999", "1.0.0-9", true},  // beyond 64 bits
      // Not versions: never an update.
      {"v0.2.0", "0.1.10", false},
      {"0.2", "0.1.10", false},
      {"0.02.0", "0.1.10", false},
      {"0.2.0-", "0.1.10", false},
      {"0.2.0-01", "0.1.10", false},
      {"0.2.0-a..b", "0.1.10", false},
      {"0.2.0 ", "0.1.10", false},
      {"", "0.1.10", false},
      {"99999999999999999999999.0.0", "0.1.10", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer)
        << c.candidate << " vs " << c.current;
  }
}

TEST(UpdateVersion, ParsesParts) {
  // The pre-release splits on dots only, so "1-x" stays one identifier. Everything after "+" is
  // build metadata.
  auto v = parse_semver("12.3.45-rc.1-x+sha.5114f85");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 12u);
  EXPECT_EQ(v->minor, 3u);
  EXPECT_EQ(v->patch, 45u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1-x"}));
  // Dropping the build metadata gives equal precedence, so the comparison is 0.
  EXPECT_EQ(compare_semver(*v, *parse_semver("12.3.45-rc.1-x")), 0);
}

}  // namespace
}  // namespace vantrove
