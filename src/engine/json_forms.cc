// Stub: replaced by the JSON writers and readers.
#include "engine/json_forms.h"

namespace kestrune {

std::expected<std::string, std::string> to_json_text(const CacheLocation&) { return "{}"; }
std::expected<std::string, std::string> to_json_text(const std::vector<CacheLocation>&) {
  return "[]";
}
std::expected<std::string, std::string> to_json_text(const ScanResult&) { return "{}"; }
std::expected<std::string, std::string> to_json_text(const CleanResult&) { return "{}"; }
std::string to_json_text(const CategoryMetadataMap&) { return "{}"; }
std::string to_json_text(RiskLevel) { return "\"MEDIUM\""; }
std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }
std::expected<nlohmann::json, std::string> to_json_value(const CacheLocation&) {
  return nlohmann::json::object();
}
std::expected<CacheLocation, std::string> read_location(const nlohmann::json&) {
  return std::unexpected(std::string("not implemented"));
}
std::expected<std::vector<CacheLocation>, std::string> read_locations(const nlohmann::json&) {
  return std::unexpected(std::string("not implemented"));
}
std::expected<RiskLevel, std::string> read_risk(const nlohmann::json&) {
  return std::unexpected(std::string("not implemented"));
}
std::string describe_json_value(const nlohmann::json&) { return "map"; }

}  // namespace kestrune
