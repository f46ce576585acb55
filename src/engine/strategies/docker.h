// The container tool's caches, driven through its command-line program "docker".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/strategies/strategy.h"

namespace kestrune::strategies {

class DockerStrategy : public ManagedCacheStrategy {
 public:
  ProbeResult probe() override;
  std::expected<std::vector<CleanupOption>, StrategyError> get_cleanup_options() override;
  std::expected<CleanResult, StrategyError> execute(
      const std::vector<std::string>& option_ids) override;

  // The answer of a query run: standard output as text, and whether it took sudo.
  struct Answer {
    std::string text;
    bool elevated = false;
  };
  // "docker" with `args`; after a non-zero exit, once more as "sudo -n docker ...".
  static std::optional<Answer> run_docker_command(const std::vector<std::string>& args);

  static bool is_daemon_running_from_output(std::string_view info);

  // Reclaimable bytes by option id, from the JSON lines of "docker system df".
  struct DiskUsage {
    std::uint64_t images = 0;
    std::uint64_t containers = 0;
    std::uint64_t build_cache = 0;
    std::uint64_t volumes = 0;
    bool operator==(const DiskUsage&) const = default;
  };
  static std::expected<DiskUsage, StrategyError> parse_system_df(std::string_view text);

  // "2.5GB (40%)" -> 2,500,000,000; empty -> 0.
  static std::uint64_t parse_reclaimable(std::string_view text);

  // The sizes listed by the dangling-image query, added up.
  static std::uint64_t parse_dangling_sizes(std::string_view text);

  // The full prune argument list, "docker" first; nothing for an unknown id.
  static std::optional<std::vector<std::string>> get_prune_command(std::string_view id);

  // Bytes of the first "Total reclaimed space:" line, 0 without one.
  static std::uint64_t parse_prune_output(std::string_view text);
};

// A text written quoted for a log line, quotes, backslashes and control characters escaped.
std::string log_quoted(std::string_view text);
// ["a", "b"].
std::string log_quoted_list(const std::vector<std::string>& items);

}  // namespace kestrune::strategies
