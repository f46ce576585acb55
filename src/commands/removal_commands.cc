// clean and clean_managed, and the check every removal request passes first.
#include <climits>

#include <fmt/format.h>

#include "commands/commands.h"
#include "engine/cleaner.h"
#include "engine/events.h"
#include "engine/json_forms.h"
#include "engine/strategies/strategy.h"
#include "platform/file_io.h"

namespace kestrune::commands {

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  if (path.native().starts_with("managed://")) return std::nullopt;
  // The system calls would stop at a NUL byte and resolve only the text in front of it.
  if (platform::has_nul(path)) return std::nullopt;
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return canonical;
}

// Keeps, in request order, the requested paths whose resolved form is in `allowed`, and returns
// that resolved form, so a link or a ".." spelling of an allowed path is accepted as the path
// itself. Rejected texts are dropped without a trace, and two texts naming one path both stay.
std::vector<std::filesystem::path> filter_allowed_paths(const std::vector<std::string>& requested,
                                                        const PathSet& allowed) {
  std::vector<std::filesystem::path> accepted;
  for (const std::string& text : requested) {
    // No system call takes a text this long, so it names nothing; it is dropped before it
    // is split into components or resolved.
    if (text.size() >= PATH_MAX) continue;
    auto canonical = canonical_path(std::filesystem::path(text));
    if (canonical && allowed.contains(*canonical)) accepted.push_back(std::move(*canonical));
  }
  return accepted;
}

Answer clean(const Arguments& args, AppState& state) {
  auto channel = args.channel("onEvent");
  if (!channel) return std::unexpected(channel.error());
  auto paths = args.texts("paths");
  if (!paths) return std::unexpected(paths.error());
  auto dry_run = args.boolean("dryRun");
  if (!dry_run) return std::unexpected(dry_run.error());

  // Only accepted paths reach the cleaner, so a rejected path appears nowhere in the answer. Both
  // sets are copied under their read locks, and those locks are released before removal starts.
  std::vector<std::filesystem::path> accepted;
  {
    auto allowed = state.allowed_paths.read();
    accepted = filter_allowed_paths(*paths, *allowed);
  }
  std::vector<std::filesystem::path> preserve_roots;
  {
    auto preserve = state.preserve_root_paths.read();
    preserve_roots.assign(preserve->begin(), preserve->end());
  }

  std::shared_ptr<Channel> sink_channel = *channel;
  // An event that cannot be turned into JSON text is skipped, and the channel's send result is
  // ignored.
  const engine::CleanSink sink = [sink_channel](engine::CleanEvent event) {
    if (auto text = engine::to_json_text(event)) sink_channel->send(std::move(*text));
  };
  const engine::CleanResult result = engine::Cleaner::clean(
      accepted, *dry_run, preserve_roots, sink, engine::PreserveLookup::Canonical);
  return json_answer(engine::to_json_text(result));
}

Answer clean_managed(const Arguments& args, AppState& state) {
  auto strategy_name = args.text("strategy");
  if (!strategy_name) return std::unexpected(strategy_name.error());
  auto options = args.texts("options");
  if (!options) return std::unexpected(options.error());

  {
    // Throws PoisonedLockError if an earlier holder failed inside; the lock is released before the
    // strategy runs.
    auto rules = state.rules.lock_checked();
    if (!rules->has_value()) return std::unexpected(std::string(kRulesNotInitialized));
    const auto& managed = (*rules)->managed_caches;
    // The strategy must be named by a managed cache rule of the loaded rules and must also have an
    // implementation; each of these checks fails with its own error text.
    const bool known = std::any_of(
        managed.begin(), managed.end(),
        [&](const engine::ManagedCacheRule& r) { return r.strategy == *strategy_name; });
    if (!known) {
      return std::unexpected(fmt::format("Unknown managed strategy: {}", *strategy_name));
    }
  }
  auto strategy = engine::strategies::get_strategy(*strategy_name);
  if (!strategy) {
    return std::unexpected(fmt::format("No implementation for strategy: {}", *strategy_name));
  }
  auto result = strategy->execute(*options);
  if (!result) return std::unexpected(result.error().message());
  return json_answer(engine::to_json_text(*result));
}

}  // namespace kestrune::commands
