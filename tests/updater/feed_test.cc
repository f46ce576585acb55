/*
 * Tests the updater's feed reading: read_feed turns parsed JSON into a release holding the
 * version, notes, a normalized pub_date and the raw object; choose_download then takes a url and
 * signature either from the first update target the `platforms` object holds with both items or
 * from the top-level fields. normalize_rfc3339 is tested on its own, both for how it rewrites
 * dates and for which dates it refuses. kTargets is computed once and shared by the download
 * tests, and its order decides which target wins.
 */
#include "updater/feed.h"

#include <gtest/gtest.h>

namespace kestrune::updater {
namespace {

using nlohmann::json;

// The "-app" target comes first, so it is chosen over the plain one when a feed holds both.
const std::vector<std::string> kTargets = update_targets("linux", "x86_64");

TEST(Feed, ReadsVersionUnderEitherKeyWithNotesAndDate) {
  auto release = read_feed(json::parse(R"({"name": "v1.2.0", "notes": "Fixes",
      "pub_date": "2026-12-01t10:20:30.500+00:00", "url": "https://h/a.tar.gz",
      "signature": "c2ln"})"));
  ASSERT_TRUE(release.has_value()) << release.error();
  EXPECT_EQ(release->version.to_string(), "1.2.0");
  EXPECT_EQ(release->notes, "Fixes");
  // Traced: the lowercase `t` becomes `T`, the fraction ".500" is trimmed to ".5" and the "+00:00"
  // offset is written as `Z`.
  EXPECT_EQ(release->pub_date, "2026-12-01T10:20:30.5Z");
  // The raw object keeps the original text, including the `v` prefix that the parsed version
  // drops.
  EXPECT_EQ(release->raw["name"], "v1.2.0");

  // A null `notes` is accepted and gives no value, as does a missing `pub_date`.
  auto bare = read_feed(json::parse(R"({"version": "0.2.0", "notes": null, "url": "u"})"));
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_FALSE(bare->notes.has_value());
  EXPECT_FALSE(bare->pub_date.has_value());
}

TEST(Feed, RefusesFeedsItCannotRead) {
  // Each text fails for one reason: not an object, no version, a version that is not a string or
  // not a version, bad notes or date, a `platforms` that is not an object or has non-object
  // entries, or a url that is not a string.
  for (const char* text : {
           R"([])",
           R"({})",
           R"({"version": 2})",
           R"({"version": "two"})",
           R"({"version": "1.0.0", "notes": 5})",
           R"({"version": "1.0.0", "pub_date": "yesterday"})",
           R"({"version": "1.0.0", "platforms": []})",
           R"({"version": "1.0.0", "platforms": {"linux-x86_64": "u"}})",
           R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": 1, "signature": "s"}}})",
           R"({"version": "1.0.0", "url": ["u"], "signature": "s"})",
       }) {
    EXPECT_FALSE(read_feed(json::parse(text)).has_value()) << text;
  }
}

TEST(Feed, ChoosesTheFirstTargetThePlatformsHoldWithBothItems) {
  EXPECT_EQ(kTargets, (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
  struct Case {
    const char* platforms;
    const char* expected_url;  // null: no target found
  };
  const Case cases[] = {
      {R"({"linux-x86_64-app": {"url": "A", "signature": "s"},
           "linux-x86_64": {"url": "B", "signature": "s"}})",
       "A"},
      {R"({"linux-x86_64": {"url": "B", "signature": "s"}})", "B"},
      // An entry missing its signature does not count.
      {R"({"linux-x86_64-app": {"url": "A"}, "linux-x86_64": {"url": "B", "signature": "s"}})",
       "B"},
      {R"({"darwin-aarch64": {"url": "C", "signature": "s"}})", nullptr},
      {R"({})", nullptr},
  };
  for (const Case& c : cases) {
    // With a `platforms` object present, the top-level pair is never used: the cases that expect
    // no target still fail.
    json feed = {{"version", "1.0.0"},
                 {"platforms", json::parse(c.platforms)},
                 {"url", "ignored"},
                 {"signature", "ignored"}};
    auto release = read_feed(feed);
    ASSERT_TRUE(release.has_value()) << release.error();
    auto download = choose_download(*release, kTargets);
    if (c.expected_url != nullptr) {
      ASSERT_TRUE(download.has_value()) << c.platforms << ": " << download.error();
      EXPECT_EQ(download->url, c.expected_url);
    } else {
      EXPECT_EQ(download.error(),
                "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were "
                "found in the response `platforms` object");
    }
  }
}

// Without `platforms`, the url and the signature must both be set, and each missing one has its
// own message.
TEST(Feed, TopLevelDownloadNeedsBothItems) {
  auto choose = [](const char* text) {
    return choose_download(read_feed(json::parse(text)).value(), kTargets);
  };
  auto both = choose(R"({"version": "1.0.0", "url": "U", "signature": "S"})");
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->url, "U");
  EXPECT_EQ(both->signature, "S");
  EXPECT_EQ(choose(R"({"version": "1.0.0", "signature": "S"})").error(),
            "the `url` field was not set on the updater response");
  EXPECT_EQ(choose(R"({"version": "1.0.0", "url": "U"})").error(),
            "the `signature` field was not set on the updater response");
}

TEST(Feed, NormalizesRfc3339Dates) {
  // Only a "-00:00" offset becomes `Z`; trailing fraction zeros are dropped, and an all-zero
  // fraction goes entirely.
  const std::pair<const char*, const char*> good[] = {
      {"2026-12-16T02:09:28Z", "2026-12-16T02:09:28Z"},
      {"2026-12-16T02:09:28+01:30", "2026-12-16T02:09:28+01:30"},
      {"2026-12-16T02:09:28-00:00", "2026-12-16T02:09:28Z"},
      {"2024-02-29T00:00:00.120000z", "2024-02-29T00:00:00.12Z"},
      {"2026-12-16T02:09:28.000Z", "2026-12-16T02:09:28Z"},
      // A leap second is part of the grammar.
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
      {"2016-12-31T18:59:60.5-05:00", "2016-12-31T18:59:60.5-05:00"},
  };
  for (const auto& [in, out] : good) EXPECT_EQ(normalize_rfc3339(in).value_or("<refused>"), out);
  // Refused in turn: no time, a space separator, month 13, Feb 29 in 2025, hour 24, second 61, no
  // offset, a one-digit offset hour and an empty fraction.
  for (const char* bad :
       {"2026-12-16", "2026-12-16 02:09:28Z", "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
        "2026-12-16T24:00:00Z", "2026-12-16T02:09:61Z", "2026-12-16T02:09:28",
        "2026-12-16T02:09:28+1:00", "2026-12-16T02:09:28.Z"}) {
    EXPECT_FALSE(normalize_rfc3339(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kestrune::updater
