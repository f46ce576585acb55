// Semantic versions ("0.1.0", "1.2.3-beta.1+build.5"), as the updater reads them.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "updater/semver.h"

namespace kestrune::app {

using SemanticVersion = updater::SemVer;

// Parses MAJOR.MINOR.PATCH with optional "-pre" and "+build"; numbers have no leading
// zeros; identifiers are non-empty runs of [0-9A-Za-z-]. The failure names the text only.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

}  // namespace kestrune::app
