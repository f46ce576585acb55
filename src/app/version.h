// Semantic versions ("0.1.0", "1.2.3-beta.1+build.5").
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrune::app {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // after "-", empty when none
  std::string build;        // after "+", empty when none
};

// Parses MAJOR.MINOR.PATCH with optional "-pre" and "+build"; numbers have no leading
// zeros; identifiers are non-empty runs of [0-9A-Za-z-].
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

}  // namespace kestrune::app
