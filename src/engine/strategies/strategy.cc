/*
 * Gives display names for probe results and texts for error kinds, and maps a strategy name to a
 * new implementation.
 */
#include "engine/strategies/strategy.h"

#include "engine/strategies/docker.h"

#include <fmt/format.h>

namespace kestrune::engine::strategies {

std::string_view probe_result_name(ProbeResult result) {
  switch (result) {
    case ProbeResult::Available:
      return "Available";
    case ProbeResult::NeedsElevation:
      return "NeedsElevation";
    case ProbeResult::Unavailable:
      return "Unavailable";
  }
  // Reached only for a value outside the three enumerators.
  return "Unavailable";
}

std::string StrategyError::message() const {
  switch (kind) {
    case Kind::NotAvailable:
      return fmt::format("Not available: {}", text);
    case Kind::CommandFailed:
      return fmt::format("Command failed: {}", text);
    case Kind::ParseError:
      return fmt::format("Parse error: {}", text);
  }
  // Reached only for a kind outside the listed ones; returns the bare text.
  return text;
}

}  // namespace kestrune::engine::strategies

namespace kestrune::engine::strategies {

// Each call builds a new DockerStrategy with the default Limits.
std::unique_ptr<ManagedCacheStrategy> get_strategy(std::string_view name) {
  if (name == "docker") return std::make_unique<DockerStrategy>();
  return nullptr;
}

}  // namespace kestrune::engine::strategies
