// Compares the disk with the rules catalogue and produces the measured locations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rules.h"
#include "engine/throttle.h"
#include "engine/types.h"

namespace kestrune::engine {

class Scanner {
 public:
  Scanner(CacheRules rules, std::string platform)
      : rules_(std::move(rules)), platform_(std::move(platform)) {}

  // Global rules, managed caches, project directories, then sizes and the parent map.
  // Never fails; problems become skipped items or "error" messages.
  ScanResult scan(const std::optional<std::vector<std::filesystem::path>>& project_dirs,
                  std::uint32_t max_depth, const std::vector<std::string>& exclude_patterns,
                  ScanThrottle& throttle) const;

  // Full Unicode upper-casing, then "LOW" -> LOW, "HIGH" -> HIGH, anything else MEDIUM.
  static RiskLevel parse_risk(std::string_view text);

  const CacheRules& rules() const { return rules_; }
  const std::string& platform() const { return platform_; }

 private:
  CacheRules rules_;
  std::string platform_;
};

// The platform name rule lists are compared with: "darwin" on macOS, "linux" on Linux.
std::string_view running_platform_name();

}  // namespace kestrune::engine
