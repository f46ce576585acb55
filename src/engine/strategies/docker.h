// The container tool's caches, driven through its command-line program "docker".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/strategies/strategy.h"

namespace kestrune::engine::strategies {

// Longest a query run (presence check, information, disk usage, image list) may take.
inline constexpr std::chrono::milliseconds kDockerQueryTimeLimit{30'000};
// Longest one prune may take: removing many images or volumes can take minutes.
inline constexpr std::chrono::milliseconds kDockerPruneTimeLimit{600'000};
// Output of one run beyond this is no real answer.
inline constexpr std::size_t kDockerOutputLimit = 16 * 1024 * 1024;

class DockerStrategy : public ManagedCacheStrategy {
 public:
  // A run past its limit is ended, with every process it started, and counts as a failed
  // run of the tool.
  struct Limits {
    std::chrono::milliseconds query = kDockerQueryTimeLimit;
    std::chrono::milliseconds prune = kDockerPruneTimeLimit;
    std::size_t output = kDockerOutputLimit;
  };
  DockerStrategy() = default;
  explicit DockerStrategy(Limits limits) : limits_(limits) {}

  ProbeResult probe() override;
  std::expected<std::vector<CleanupOption>, StrategyError> get_cleanup_options() override;
  std::expected<CleanResult, StrategyError> execute(
      const std::vector<std::string>& option_ids) override;

  // The answer of a query run: standard output as text, and whether it took sudo.
  struct Answer {
    std::string text;
    bool elevated = false;
  };
  // No answer: `ended` says why the run was ended (it did not answer in time, or printed
  // too much); none when the tool could not start or failed.
  struct NoAnswer {
    std::optional<std::string> ended;
  };
  // "docker" with `args`; after a non-zero exit, once more as "sudo -n docker ..." (not
  // after a run that was ended at a limit).
  std::expected<Answer, NoAnswer> run_docker_command(const std::vector<std::string>& args) const;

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

 private:
  Limits limits_;
};

// A text written quoted for a log line, quotes, backslashes and control characters escaped.
std::string log_quoted(std::string_view text);
// ["a", "b"].
std::string log_quoted_list(const std::vector<std::string>& items);

}  // namespace kestrune::engine::strategies
