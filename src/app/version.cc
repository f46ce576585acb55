/*
 * Wraps the updater's semver parser and turns a failed parse into a message that quotes the
 * rejected text.
 */
#include "app/version.h"

#include <fmt/format.h>

namespace kestrune::app {

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  auto version = updater::parse_semver(text);
  if (!version) return std::unexpected(fmt::format("invalid semantic version: {}", text));
  return version;
}

}  // namespace kestrune::app
