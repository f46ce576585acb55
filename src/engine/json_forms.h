// JSON forms of the records: compact text in declaration order (our own writer, with
// the UTF-8 check on paths), the value form of a location, and the location readers.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/types.h"

namespace kestrune::engine {

// Each fails only with base::kInvalidUtf8Path ("path contains invalid UTF-8 characters").
std::expected<std::string, std::string> to_json_text(const CacheLocation& location);
std::expected<std::string, std::string> to_json_text(const std::vector<CacheLocation>& locations);
std::expected<std::string, std::string> to_json_text(const ScanResult& result);
std::expected<std::string, std::string> to_json_text(const CleanResult& result);
std::string to_json_text(const CategoryMetadataMap& metadata);
std::string to_json_text(RiskLevel risk);  // "\"LOW\"" etc.
// A JSON string literal for a text, escaped as the records are.
std::string json_string(std::string_view text);

// The value form (object members sorted by key), used by the saved-results file.
std::expected<nlohmann::json, std::string> to_json_value(const CacheLocation& location);

// Readers over an already parsed value; failure texts as the JSON reader words them.
std::expected<CacheLocation, std::string> read_location(const nlohmann::json& value);
std::expected<std::vector<CacheLocation>, std::string> read_locations(const nlohmann::json& value);
std::expected<RiskLevel, std::string> read_risk(const nlohmann::json& value);

// Description of an offending value in "invalid type"/"invalid value" texts:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

}  // namespace kestrune::engine
