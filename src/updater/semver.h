// Semantic versions as the update feed and the application's configuration write them,
// with the precedence the updater uses to decide whether a feed's version is newer than
// the running one. Built as its own small library (kestrune_semver).
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrune::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // pre-release identifiers without the "-", empty when none
  std::string build;        // build metadata without the "+", empty when none

  // "1.2.3-rc.1+build.5"
  std::string to_string() const;

  // Precedence: major, minor and patch numerically; then the pre-release (a version without
  // one is greater; identifiers compared one by one, numeric ones numerically and below
  // alphanumeric ones, a shorter list below a longer one it starts); then the build
  // metadata (none below any; identifiers compared the same way, numeric ones by value
  // and then by length).
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const = default;
};

// Parses a strict semantic version ("MAJOR.MINOR.PATCH[-PRE][+BUILD]").
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Parses a version as the feed writes it: any number of leading "v" characters ignored.
std::expected<SemVer, std::string> parse_feed_version(std::string_view text);

}  // namespace kestrune::updater
