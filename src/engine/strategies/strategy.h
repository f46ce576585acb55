// Caches that a tool manages itself, reached through a strategy.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types.h"

namespace kestrune::engine {

struct CleanupOption {
  std::string id;
  std::string name;
  std::string description;
  std::uint64_t size = 0;
  RiskLevel risk = RiskLevel::LOW;

  bool operator==(const CleanupOption&) const = default;
};

namespace strategies {

enum class ProbeResult { Available = 0, NeedsElevation = 1, Unavailable = 2 };

// "Available", "NeedsElevation", "Unavailable".
std::string_view probe_result_name(ProbeResult result);

struct StrategyError {
  enum class Kind { NotAvailable, CommandFailed, ParseError };
  Kind kind;
  std::string text;

  static StrategyError command_failed(std::string text) {
    return {Kind::CommandFailed, std::move(text)};
  }
  static StrategyError parse_error(std::string text) { return {Kind::ParseError, std::move(text)}; }

  // "Not available: {}", "Command failed: {}", "Parse error: {}".
  std::string message() const;
  bool operator==(const StrategyError&) const = default;
};

class ManagedCacheStrategy {
 public:
  virtual ~ManagedCacheStrategy() = default;
  virtual ProbeResult probe() = 0;
  virtual std::expected<std::vector<CleanupOption>, StrategyError> get_cleanup_options() = 0;
  virtual std::expected<CleanResult, StrategyError> execute(
      const std::vector<std::string>& option_ids) = 0;
};

// A new strategy for "docker" (exact, case-sensitive); nullptr for any other name.
std::unique_ptr<ManagedCacheStrategy> get_strategy(std::string_view name);

}  // namespace strategies
}  // namespace kestrune::engine
