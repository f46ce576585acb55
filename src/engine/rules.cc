// Stub: replaced by the catalogue loader.
#include "engine/rules.h"

namespace kestrune {

std::expected<CacheRules, std::string> CacheRules::load(const std::filesystem::path&) {
  return std::unexpected(std::string("Failed to read rules file: not implemented"));
}
CategoryMetadataMap CacheRules::category_metadata() const { return {}; }
std::vector<GlobalRuleWithCategory> CacheRules::global_rules_with_category() const { return {}; }
std::string humanize_category_id(std::string_view id) { return std::string(id); }

}  // namespace kestrune
