// scan: runs the scanner on a copy of the catalogue, streams its progress through the
// throttle, registers what it found and answers the result sorted by size.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "commands/commands.h"
#include "engine/events.h"
#include "engine/json_forms.h"
#include "engine/scanner.h"
#include "engine/throttle.h"

namespace kestrune::commands {

using namespace std::chrono_literals;

inline constexpr auto kSearchingInterval = 50ms;
// An exclude pattern is matched against entry names, which are at most 255 bytes; a
// pattern far beyond that is no name pattern. The list as a whole is bounded too: every
// entry name of a project walk is matched against all of it.
inline constexpr std::size_t kMaxExcludePattern = 4096;
inline constexpr std::size_t kMaxExcludePatterns = 64;
inline constexpr std::size_t kMaxExcludeBytes = 4096;

namespace {

std::optional<std::string> exclude_list_fault(const std::vector<std::string>& patterns) {
  if (patterns.size() > kMaxExcludePatterns) {
    return fmt::format("{} patterns are more than the limit of {}", patterns.size(),
                       kMaxExcludePatterns);
  }
  std::size_t total = 0;
  for (const std::string& pattern : patterns) {
    if (pattern.size() > kMaxExcludePattern) {
      return fmt::format("a pattern of {} bytes is longer than the limit of {} bytes",
                         pattern.size(), kMaxExcludePattern);
    }
    total += pattern.size();
  }
  if (total > kMaxExcludeBytes) {
    return fmt::format("the patterns hold {} bytes in all, more than the limit of {} bytes", total,
                       kMaxExcludeBytes);
  }
  return std::nullopt;
}

// Registers each location by its canonical path, with the directory its measurement began
// in; a later scan's identity replaces an earlier one's.
void register_locations(const engine::ScanResult& result, AppState& state) {
  auto allowed = state.allowed_paths.write();
  auto preserve = state.preserve_root_paths.write();
  auto identities = state.scanned_identities.write();
  for (std::size_t i = 0; i < result.locations.size(); ++i) {
    const engine::CacheLocation& location = result.locations[i];
    auto canonical = canonical_path(location.path);
    if (!canonical) continue;
    if (location.preserve_root) preserve->insert(*canonical);
    if (i < result.identities.size() && result.identities[i]) {
      identities->insert_or_assign(*canonical, *result.identities[i]);
    } else {
      identities->erase(*canonical);
    }
    allowed->insert(std::move(*canonical));
  }
}

}  // namespace

Answer scan(const Arguments& args, AppState& state, const Environment& env) {
  auto channel = args.channel("onEvent");
  if (!channel) return std::unexpected(channel.error());
  auto project_texts = args.optional_texts("projectPaths");
  if (!project_texts) return std::unexpected(project_texts.error());
  auto max_depth = args.u32("maxDepth");
  if (!max_depth) return std::unexpected(max_depth.error());
  auto exclude_patterns = args.texts("excludePatterns");
  if (!exclude_patterns) return std::unexpected(exclude_patterns.error());
  if (auto fault = exclude_list_fault(*exclude_patterns)) {
    return std::unexpected(
        fmt::format("invalid args `excludePatterns` for command `scan`: {}", *fault));
  }

  std::optional<engine::CacheRules> rules;
  {
    auto held = state.rules.lock_checked();
    if (!held->has_value()) return std::unexpected(std::string(kRulesNotInitialized));
    rules = (*held)->clone();
  }

  const engine::Scanner scanner(std::move(*rules), env.platform_name);
  std::optional<std::vector<std::filesystem::path>> project_dirs;
  if (*project_texts) {
    project_dirs.emplace((*project_texts)->begin(), (*project_texts)->end());
  }
  std::shared_ptr<Channel> sink_channel = *channel;
  engine::ScanThrottle throttle(kSearchingInterval, [sink_channel](engine::ScanEvent event) {
    if (auto text = engine::to_json_text(event)) sink_channel->send(std::move(*text));
  });

  engine::ScanResult result = scanner.scan(project_dirs, *max_depth, *exclude_patterns, throttle);
  throttle.flush();

  register_locations(result, state);
  std::stable_sort(result.locations.begin(), result.locations.end(),
                   [](const engine::CacheLocation& a, const engine::CacheLocation& b) {
                     return a.size > b.size;
                   });
  return json_answer(engine::to_json_text(result));
}

}  // namespace kestrune::commands
