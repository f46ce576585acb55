// The saved-results file: {"locations": [...], "scan_time": "...", "version": "1.0"},
// pretty-printed with sorted keys and no final line feed.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types.h"
#include "platform/clock.h"

namespace kestrune::commands {

// A saved-results file beyond this size is refused unread. A scan of 20,000 locations
// saves about 6 MB; loading takes a few times the file's size (the text, the records,
// the answer), so a file at this size still loads in well under 1 GB.
inline constexpr std::size_t kSavedResultsLimit = std::size_t{64} << 20;

// The file text for `locations` saved at `saved_at`; fails only on a path that is not
// valid UTF-8.
std::expected<std::string, std::string> saved_results_text(
    const std::vector<engine::CacheLocation>& locations, platform::WallTime saved_at);

// Writes the file in one step: a temporary file beside it is written, then renamed over
// it (an existing file keeps its mode; parents are not created), so a failed or
// interrupted save leaves the earlier file whole. Anything but a regular file at the
// target fails at once. Failure: "Failed to save results: {}".
std::expected<void, std::string> write_saved_results(
    const std::filesystem::path& file, const std::vector<engine::CacheLocation>& locations,
    platform::WallTime saved_at);

// The locations a file's text holds, all of them, in file order. Failures: "Failed to
// read file: {}" (not UTF-8), "Failed to parse JSON: {}", "Missing locations field",
// "Failed to parse locations: {}".
std::expected<std::vector<engine::CacheLocation>, std::string> saved_locations_from_text(
    std::string_view text);

// Reads the file (a regular file of at most kSavedResultsLimit bytes, opened without
// blocking) and keeps the locations whose path exists now. Failures: those of
// saved_locations_from_text, and "Failed to read file: {}" when it cannot be read.
std::expected<std::vector<engine::CacheLocation>, std::string> read_saved_results(
    const std::filesystem::path& file);

}  // namespace kestrune::commands
