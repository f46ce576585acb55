// The saved-results file: {"locations": [...], "scan_time": "...", "version": "1.0"},
// pretty-printed with sorted keys and no final line feed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/types.h"
#include "platform/clock.h"

namespace kestrune::commands {

// The file text for `locations` saved at `saved_at`; fails only on a path that is not
// valid UTF-8.
std::expected<std::string, std::string> saved_results_text(
    const std::vector<CacheLocation>& locations, platform::WallTime saved_at);

// Writes the file (created or truncated; parents are not created).
// Failure: "Failed to save results: {}".
std::expected<void, std::string> write_saved_results(const std::filesystem::path& file,
                                                     const std::vector<CacheLocation>& locations,
                                                     platform::WallTime saved_at);

// Reads the file and keeps the locations whose path exists now. Failures: "Failed to
// read file: {}", "Failed to parse JSON: {}", "Missing locations field", "Failed to parse
// locations: {}".
std::expected<std::vector<CacheLocation>, std::string> read_saved_results(
    const std::filesystem::path& file);

// The JSON parser's description of a fault, ending with its line and column:
// "{what} at line {l} column {c}".
std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text);

}  // namespace kestrune::commands
