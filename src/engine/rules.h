// The rules catalogue: where regenerable caches lie. Loaded from "cache_rules.yaml".
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/types.h"

namespace kestrune::engine {

struct GlobalCacheRule {
  std::string path;
  std::string name;
  std::string risk;
  std::string description;
  std::optional<std::vector<std::string>> platforms;
  bool requires_elevation = false;
  bool preserve_root = false;
  bool glob_pattern = false;
  bool recursive_scan = false;

  bool operator==(const GlobalCacheRule&) const = default;
};

struct ManagedCacheRule {
  std::string name;
  std::string strategy;
  std::string risk;
  std::string description;
  std::optional<std::vector<std::string>> platforms;

  bool operator==(const ManagedCacheRule&) const = default;
};

struct ProjectArtifactRule {
  std::string pattern;
  std::string name;
  std::string risk;
  std::string description;
  bool glob_pattern = false;
  std::optional<std::vector<std::string>> indicators;
  std::optional<std::string> can_regenerate;

  bool operator==(const ProjectArtifactRule&) const = default;
};

struct CategorySection {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::vector<GlobalCacheRule> rules;

  bool operator==(const CategorySection&) const = default;
};

// A global rule paired with the id of its category. The pointer stays valid as long as
// the CacheRules it came from lives.
using GlobalRuleWithCategory = std::pair<const GlobalCacheRule*, std::string>;

struct CacheRules {
  std::map<std::string, CategorySection> categories;
  std::vector<ProjectArtifactRule> project_artifacts;
  std::vector<ManagedCacheRule> managed_caches;

  // Reads the catalogue file; a failure text names the step and the cause.
  static std::expected<CacheRules, std::string> load(const std::filesystem::path& file);
  // The same reading for a text already in memory (everything after reading the file).
  static std::expected<CacheRules, std::string> from_yaml_text(std::string_view text);

  CategoryMetadataMap category_metadata() const;
  // Every global rule with its category id, in the same order on every call.
  std::vector<GlobalRuleWithCategory> global_rules_with_category() const;
  CacheRules clone() const { return *this; }

  bool operator==(const CacheRules&) const = default;
};

// Display name made from a category id ("xcode_caches" -> "Xcode Caches").
std::string humanize_category_id(std::string_view id);

}  // namespace kestrune::engine
