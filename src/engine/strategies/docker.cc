/*
 * Drives the docker command-line program to report reclaimable space and to prune it.
 * get_cleanup_options runs "docker system df" with one JSON object per line, plus a listing of
 * dangling image sizes, parses them into a DiskUsage, and pairs the sizes by position with the
 * rows of the option table. execute looks up each requested id's prune argument list in that same
 * table, runs it under the prune time limit, and adds up the "Total reclaimed space" figures.
 * Queries go through run_docker_command, which retries once under "sudo -n" after a non-zero exit.
 * probe relies on that retry to tell NeedsElevation apart from Available. Every run is bounded by
 * the time and output limits in limits_.
 */
#include "engine/strategies/docker.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/lines.h"
#include "base/log.h"
#include "base/utf8.h"
#include "engine/fs/saturating.h"
#include "engine/fs/size_text.h"
#include "engine/json_text.h"
#include "engine/value_text.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace kestrune::engine::strategies {
namespace {

// Log target shared by every log line in this file.
constexpr std::string_view kTarget = "kestrune::strategies::docker";

// One cleanup option: its id, its display text, its risk, and the full argument list of the prune
// that removes it.
struct OptionInfo {
  std::string_view id, name, description;
  RiskLevel risk;
  std::vector<std::string> prune;
};

// A function-local static, so the table is built once, on first use. The row order is
// load-bearing: get_cleanup_options pairs row i with sizes[i] (dangling, build cache, containers,
// images, volumes), so reordering rows here without reordering that array would misreport sizes.
const std::vector<OptionInfo>& option_table() {
  static const std::vector<OptionInfo> table = {
      {"dangling_images",
       "Dangling images",
       "Remove untagged images not referenced by any container",
       RiskLevel::LOW,
       {"docker", "image", "prune", "-f"}},
      {"build_cache",
       "Build cache",
       "Remove BuildKit layer cache",
       RiskLevel::LOW,
       {"docker", "builder", "prune", "-f"}},
      {"stopped_containers",
       "Stopped containers",
       "Remove exited containers and their logs",
       RiskLevel::MEDIUM,
       {"docker", "container", "prune", "-f"}},
      {"all_unused_images",
       "All unused images",
       "Remove all images not used by a running container",
       RiskLevel::MEDIUM,
       {"docker", "image", "prune", "-a", "-f"}},
      {"unused_volumes",
       "Unused volumes",
       "Remove volumes not attached to any container (may contain data)",
       RiskLevel::HIGH,
       {"docker", "volume", "prune", "-f"}},
  };
  return table;
}

// Strips ASCII whitespace from both ends. The result is a view into `s`, so it must not outlive
// the text it came from.
std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Whole seconds print as seconds and anything else as milliseconds: 30000 ms gives "30 s", 1500 ms
// gives "1500 ms".
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

// Why a limited run was ended, none when it ran to its end.
std::optional<std::string> ended_text(const platform::ProcessResult& run,
                                      const std::vector<std::string>& argv,
                                      const platform::ProcessOptions& options) {
  // The command line for the message is the arguments joined by single spaces, with no quoting.
  std::string command;
  for (const std::string& arg : argv) {
    if (!command.empty()) command += ' ';
    command += arg;
  }
  // A time-out is checked before the output limit, so a run that hit both is reported as a
  // time-out. The dereference of time_limit relies on it being set; every caller here builds its
  // options with limited(), which always sets it.
  if (run.timed_out) {
    return fmt::format("{} did not answer within {}", command, limit_text(*options.time_limit));
  }
  if (run.output_exceeded) {
    return fmt::format("{} printed more than {} bytes", command, options.output_limit);
  }
  return std::nullopt;
}

// Options with both limits set; every other field keeps its default.
platform::ProcessOptions limited(std::chrono::milliseconds time, std::size_t output) {
  platform::ProcessOptions options;
  options.time_limit = time;
  options.output_limit = output;
  return options;
}

}  // namespace

// Delegates to quoted_bytes, so bytes that are not UTF-8 reach the log unchanged.
std::string log_quoted(std::string_view text) { return quoted_bytes(text); }

// {"a", "b"} gives ["a", "b"], and an empty list gives [].
std::string log_quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += log_quoted(items[i]);
  }
  out += "]";
  return out;
}

std::expected<DockerStrategy::Answer, DockerStrategy::NoAnswer> DockerStrategy::run_docker_command(
    const std::vector<std::string>& args) const {
  const platform::ProcessOptions options = limited(limits_.query, limits_.output);
  std::vector<std::string> argv{"docker"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto direct = platform::run_process(argv, options);
  // The program could not be started: no answer, and no reason text.
  if (!direct) return std::unexpected(NoAnswer{});
  if (direct->success()) return Answer{base::lossy_text(direct->stdout_bytes), false};
  // A run ended at a limit is returned with its reason, so get_cleanup_options can quote that
  // reason in its error. Such a run gets no sudo retry.
  if (auto ended = ended_text(*direct, argv, options)) {
    base::log::info(kTarget, "Docker query ended: {}", *ended);
    return std::unexpected(NoAnswer{std::move(ended)});
  }

  // "-n" makes sudo fail at once instead of prompting for a password. A refusal then ends as a
  // non-zero exit, which is handled below as no answer without a reason.
  std::vector<std::string> elevated{"sudo", "-n"};
  elevated.insert(elevated.end(), argv.begin(), argv.end());
  const auto again = platform::run_process(elevated, options);
  if (!again) return std::unexpected(NoAnswer{});
  // The elevated run is checked for an ended limit before its exit status, so the reason text is
  // kept.
  if (auto ended = ended_text(*again, elevated, options)) {
    base::log::info(kTarget, "Docker query ended: {}", *ended);
    return std::unexpected(NoAnswer{std::move(ended)});
  }
  if (!again->success()) return std::unexpected(NoAnswer{});
  return Answer{base::lossy_text(again->stdout_bytes), true};
}

// The daemon counts as running only for non-empty output that contains neither marker. This is a
// plain substring search, so a marker appearing anywhere in the JSON output also counts.
bool DockerStrategy::is_daemon_running_from_output(std::string_view info) {
  return !info.empty() && info.find("ServerErrors") == std::string_view::npos &&
         info.find("Cannot connect") == std::string_view::npos;
}

ProbeResult DockerStrategy::probe() {
  // Only the exit status of the version check matters, so both output streams are discarded.
  platform::ProcessOptions quiet = limited(limits_.query, 0);
  quiet.stdout_mode = platform::Output::Discard;
  quiet.stderr_mode = platform::Output::Discard;
  const std::vector<std::string> argv{"docker", "--version"};
  const auto version = platform::run_process(argv, quiet);
  // An ended version check is logged with its reason. The availability test below then decides
  // from success().
  if (version) {
    if (auto ended = ended_text(*version, argv, quiet)) {
      base::log::info(kTarget, "Docker query ended: {}", *ended);
    }
  }
  if (!version || !version->success()) {
    base::log::info(kTarget, "Docker probe: CLI not available");
    return ProbeResult::Unavailable;
  }
  // Starts as Unavailable, so a failed info query and an answer showing the daemon down both
  // report Unavailable. An answer that took sudo gives NeedsElevation.
  ProbeResult result = ProbeResult::Unavailable;
  if (const auto info = run_docker_command({"info", "--format", "{{json .}}"})) {
    if (is_daemon_running_from_output(info->text)) {
      result = info->elevated ? ProbeResult::NeedsElevation : ProbeResult::Available;
    }
  }
  base::log::info(kTarget, "Docker probe: {}", probe_result_name(result));
  return result;
}

// Keeps the text before the first '(', trimmed. Without a '(', find returns npos and substr keeps
// the whole text, so "1.2GB" is parsed as it stands.
std::uint64_t DockerStrategy::parse_reclaimable(std::string_view text) {
  const std::string_view before = trim(text.substr(0, text.find('(')));
  if (before.empty()) return 0;
  return fs::size_text_bytes(before);
}

// Each non-blank line is one size. The sum saturates instead of wrapping around.
std::uint64_t DockerStrategy::parse_dangling_sizes(std::string_view text) {
  std::uint64_t total = 0;
  for (const std::string_view raw : base::split_lines(text)) {
    const std::string_view line = trim(raw);
    if (!line.empty()) total = fs::saturating_add(total, fs::size_text_bytes(line));
  }
  return total;
}

std::expected<DockerStrategy::DiskUsage, StrategyError> DockerStrategy::parse_system_df(
    std::string_view text) {
  DiskUsage usage;
  for (const std::string_view raw : base::split_lines(text)) {
    const std::string_view line = trim(raw);
    // Blank lines are skipped, but any other line that is not valid JSON fails the whole parse.
    if (line.empty()) continue;
    auto parsed = parse_json_value(line);
    if (!parsed) {
      return std::unexpected(
          StrategyError::parse_error(fmt::format("Invalid JSON line: {}", parsed.error())));
    }
    const nlohmann::json& value = *parsed;
    std::string type;
    // Falls back to "0B" when the row has no string "Reclaimable" field.
    std::string reclaimable = "0B";
    // A line that is not an object, or that has no string "Type", leaves type empty. It then
    // matches no branch below and is ignored.
    if (value.is_object()) {
      if (const auto it = value.find("Type"); it != value.end() && it->is_string()) {
        type = it->get<std::string>();
      }
      if (const auto it = value.find("Reclaimable"); it != value.end() && it->is_string()) {
        reclaimable = it->get<std::string>();
      }
    }
    const std::uint64_t bytes = parse_reclaimable(reclaimable);
    // Unknown types are ignored. A type that appears twice keeps its last value, and a type never
    // seen stays 0.
    if (type == "Images") {
      usage.images = bytes;
    } else if (type == "Containers") {
      usage.containers = bytes;
    } else if (type == "Build Cache") {
      usage.build_cache = bytes;
    } else if (type == "Local Volumes") {
      usage.volumes = bytes;
    }
  }
  return usage;
}

std::expected<std::vector<CleanupOption>, StrategyError> DockerStrategy::get_cleanup_options() {
  const auto df = run_docker_command({"system", "df", "--format", "{{json .}}"});
  // A failed disk-usage query is fatal. Its message includes the limit reason when the run was
  // ended.
  if (!df) {
    if (df.error().ended) {
      return std::unexpected(StrategyError::command_failed(
          fmt::format("docker system df failed: {}", *df.error().ended)));
    }
    return std::unexpected(StrategyError::command_failed("docker system df failed"));
  }
  std::uint64_t dangling = 0;
  // The dangling-image query is optional: if it fails, dangling stays 0 and the options are still
  // built.
  if (const auto images =
          run_docker_command({"image", "ls", "-f", "dangling=true", "--format", "{{.Size}}"})) {
    dangling = parse_dangling_sizes(images->text);
  }
  base::log::info(kTarget, "Docker get_cleanup_options: dangling_size={}, df_stdout={}", dangling,
                  log_quoted(df->text));
  // Parsing happens after the log line, so the raw output is logged even when it fails to parse.
  const auto usage = parse_system_df(df->text);
  if (!usage) return std::unexpected(usage.error());

  // Must list exactly one size per row of option_table, in the same order, because the loop below
  // indexes this array by row number.
  const std::uint64_t sizes[] = {dangling, usage->build_cache, usage->containers, usage->images,
                                 usage->volumes};
  std::vector<CleanupOption> options;
  const auto& table = option_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    options.push_back(CleanupOption{std::string(table[i].id), std::string(table[i].name),
                                    std::string(table[i].description), sizes[i], table[i].risk});
  }
  return options;
}

// Linear search by exact id. Returns a copy of the row's argument list.
std::optional<std::vector<std::string>> DockerStrategy::get_prune_command(std::string_view id) {
  for (const OptionInfo& option : option_table()) {
    if (option.id == id) return option.prune;
  }
  return std::nullopt;
}

// Lines are not trimmed before the prefix test, so the line must begin exactly with the prefix.
// For example, "Total reclaimed space: 1.5GB" is read as size_text_bytes("1.5GB").
std::uint64_t DockerStrategy::parse_prune_output(std::string_view text) {
  constexpr std::string_view kPrefix = "Total reclaimed space:";
  for (const std::string_view line : base::split_lines(text)) {
    if (!line.starts_with(kPrefix)) continue;
    const std::string_view rest = trim(line.substr(kPrefix.size()));
    return rest.empty() ? 0 : fs::size_text_bytes(rest);
  }
  return 0;
}

std::expected<CleanResult, StrategyError> DockerStrategy::execute(
    const std::vector<std::string>& option_ids) {
  base::log::info(kTarget, "Docker execute: options={}", log_quoted_list(option_ids));
  CleanResult result;
  // Prunes run one at a time in the given order. A repeated id runs its prune again.
  for (const std::string& id : option_ids) {
    const auto command = get_prune_command(id);
    // An unknown id stops the whole call with an error. Prunes that already ran earlier in the
    // loop are not reported back.
    if (!command) {
      return std::unexpected(
          StrategyError::command_failed(fmt::format("Unknown cleanup option: {}", id)));
    }
    base::log::info(kTarget, "Docker prune: running {}", log_quoted_list(*command));
    const platform::ProcessOptions options = limited(limits_.prune, limits_.output);
    // The prune runs as listed in the table, with no sudo retry. A failure to start it ends the
    // whole call.
    const auto run = platform::run_process(*command, options);
    if (!run) {
      return std::unexpected(
          StrategyError::command_failed(platform::os_error_text(run.error().error_number)));
    }
    // A prune ended at a limit is recorded as failed, with its reason, and the loop moves on to
    // the next id.
    if (auto ended = ended_text(*run, *command, options)) {
      base::log::info(kTarget, "Docker prune [{}]: {}", id, *ended);
      result.failed.emplace_back("managed://docker/" + id, std::move(*ended));
      continue;
    }
    const std::string out = base::lossy_text(run->stdout_bytes);
    const std::string err = base::lossy_text(run->stderr_bytes);
    base::log::info(kTarget, "Docker prune [{}]: exit={}, stdout={}, stderr={}", id,
                    run->status_text(), log_quoted(out), log_quoted(err));
    const std::string path = "managed://docker/" + id;
    // A zero exit adds the reclaimed bytes (saturating) and records the option as removed. A
    // non-zero exit records the option as failed, with its standard error as the reason.
    if (run->success()) {
      result.bytes_freed = fs::saturating_add(result.bytes_freed, parse_prune_output(out));
      result.removed.emplace_back(path);
    } else {
      result.failed.emplace_back(path, err);
    }
  }
  base::log::info(kTarget, "Docker execute complete: removed={}, failed={}, bytes_freed={}",
                  result.removed.size(), result.failed.size(), result.bytes_freed);
  return result;
}

}  // namespace kestrune::engine::strategies
