#include "updater/semver.h"

#include <gtest/gtest.h>

namespace kestrune::updater {
namespace {

SemVer v(std::string_view text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
  return parsed.value_or(SemVer{});
}

TEST(SemVer, PrecedenceFollowsNumbersThenPreReleaseThenBuild) {
  // Each pair: the left one ranks strictly below the right one.
  const std::pair<std::string_view, std::string_view> ascending[] = {
      {"0.1.0", "0.1.1"},
      {"0.1.9", "0.2.0"},
      {"0.9.0", "0.10.0"},  // numeric, not text order
      {"1.999.999", "2.0.0"},
      {"1.0.0-alpha", "1.0.0"},  // a pre-release ranks below its release
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numeric below alphanumeric
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},  // numeric identifiers by value
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0", "1.0.0+build"},  // then build metadata: none below any
      {"1.0.0+build.2", "1.0.0+build.10"},
      {"1.0.0+1", "1.0.0+01"},  // equal values: fewer leading zeros first
      {"1.0.0+9", "1.0.0+a"},
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& [low, high] : ascending) {
    EXPECT_LT(v(low), v(high)) << low << " < " << high;
    EXPECT_GT(v(high), v(low)) << high << " > " << low;
  }
  EXPECT_EQ(v("1.2.3-rc.1+b.5"), v("1.2.3-rc.1+b.5"));
  EXPECT_EQ(v("1.2.3-rc.1+b.5").to_string(), "1.2.3-rc.1+b.5");
}

TEST(SemVer, RejectsTextsThatAreNotStrictVersions) {
  for (std::string_view bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
        "1.2.3+", "1.2.3+a_b", "v1.2.3", " 1.2.3", "18446744073709551616.0.0"}) {
    auto parsed = parse_semver(bad);
    EXPECT_FALSE(parsed.has_value()) << "accepted `" << bad << "`";
    if (!parsed) {
      EXPECT_NE(parsed.error().find("invalid semantic version"), std::string::npos);
    }
  }
}

TEST(SemVer, FeedVersionsIgnoreLeadingVs) {
  EXPECT_EQ(parse_feed_version("v0.2.0").value().to_string(), "0.2.0");
  EXPECT_EQ(parse_feed_version("vv1.0.0-beta").value().to_string(), "1.0.0-beta");
  EXPECT_EQ(parse_feed_version("0.2.0").value().to_string(), "0.2.0");
  EXPECT_FALSE(parse_feed_version("V0.2.0").has_value());
  EXPECT_FALSE(parse_feed_version("v").has_value());
}

}  // namespace
}  // namespace kestrune::updater
