/*
 * Saves scan results as a JSON file and loads them back. Writing builds the text location by
 * location and replaces the file with it. Reading takes the file up to kSavedResultsLimit bytes,
 * requires valid UTF-8, reads only the "locations" member and then drops each location whose path
 * no longer exists. Each failure comes back as a text prefixed by the step that failed.
 */
#include "commands/saved_results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "engine/json_forms.h"
#include "engine/location_list_reader.h"
#include "platform/file_io.h"
#include "platform/os_error.h"

namespace kestrune::commands {
namespace {

constexpr std::string_view kNoMemoryToLoad = "Failed to read file: not enough memory to load it";

bool path_exists_now(const std::filesystem::path& path) {
  if (path.native().starts_with("managed://") || platform::has_nul(path)) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::expected<std::string, std::string> saved_results_text(
    const std::vector<engine::CacheLocation>& locations, platform::WallTime saved_at) {
  // The file is the pretty form (two spaces a level, keys sorted) of
  // {"locations": [...], "scan_time": ..., "version": "1.0"}, written one location at a
  // time: a document tree of the whole list would take many times the text's size.
  try {
    std::string text = "{\n  \"locations\": [";
    bool first = true;
    for (const engine::CacheLocation& location : locations) {
      auto value = engine::to_json_value(location);
      if (!value) return std::unexpected(value.error());
      text += first ? "\n    " : ",\n    ";
      first = false;
      const std::string one = value->dump(2);
      // Each nested line gets four more spaces so the object sits at depth two. Example: an inner
      // line indented two spaces ends up indented six, and the object's closing brace ends up at
      // four.
      for (const char c : one) {
        text.push_back(c);
        if (c == '\n') text += "    ";
      }
    }
    // An empty list is written as "[]" on the "locations" line; a non-empty one closes on its own
    // line at two spaces.
    text += first ? "],\n" : "\n  ],\n";
    text += "  \"scan_time\": ";
    text += nlohmann::json(platform::rfc3339_utc(saved_at)).dump();
    text += ",\n  \"version\": \"1.0\"\n}";
    return text;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("not enough memory to write the results"));
  }
}

std::expected<void, std::string> write_saved_results(
    const std::filesystem::path& file, const std::vector<engine::CacheLocation>& locations,
    platform::WallTime saved_at) {
  auto text = saved_results_text(locations, saved_at);
  if (!text) return std::unexpected(fmt::format("Failed to save results: {}", text.error()));
  if (auto written = platform::replace_file(file, *text); !written) {
    return std::unexpected(fmt::format("Failed to save results: {}", written.error()));
  }
  return {};
}

std::expected<std::vector<engine::CacheLocation>, std::string> saved_locations_from_text(
    std::string_view text) {
  if (!base::is_valid_utf8(text)) {
    return std::unexpected(std::string("Failed to read file: stream did not contain valid UTF-8"));
  }
  auto locations = engine::read_location_list_member(text, "locations");
  if (locations) return std::move(*locations);
  // A fault of kind BadList, or of any other kind, falls through to the "Failed to parse
  // locations" text.
  switch (locations.error().kind) {
    case engine::LocationListFault::Kind::Syntax:
      return std::unexpected(fmt::format("Failed to parse JSON: {}", locations.error().text));
    case engine::LocationListFault::Kind::NoList:
      return std::unexpected(std::string("Missing locations field"));
    case engine::LocationListFault::Kind::BadList:
      break;
  }
  return std::unexpected(fmt::format("Failed to parse locations: {}", locations.error().text));
}

std::expected<std::vector<engine::CacheLocation>, std::string> read_saved_results(
    const std::filesystem::path& file) {
  try {
    auto bytes = platform::read_regular_file(file, kSavedResultsLimit);
    if (!bytes) return std::unexpected(fmt::format("Failed to read file: {}", bytes.error()));
    auto locations = saved_locations_from_text(*bytes);
    if (!locations) return locations;
    // Runs after the whole list has parsed, so a file naming only vanished paths loads as an empty
    // list rather than as an error.
    std::erase_if(*locations, [](const engine::CacheLocation& location) {
      return !path_exists_now(location.path);
    });
    return locations;
  } catch (const std::bad_alloc&) {
    // Reading builds no value of the whole text, so what unwinds here frees memory and
    // never needs more.
    return std::unexpected(std::string(kNoMemoryToLoad));
  }
}

}  // namespace kestrune::commands
