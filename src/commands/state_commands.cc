// init_rules, get_category_metadata, reset_allowed_paths.
#include <fmt/format.h>

#include "commands/commands.h"
#include "engine/json_forms.h"
#include "engine/rules.h"

namespace kestrune::commands {

// Turns a failed JSON conversion into an error text prefixed "JSON error: "; a successful text is
// moved out unchanged as the answer.
Answer json_answer(std::expected<std::string, std::string> text) {
  if (!text) return std::unexpected(fmt::format("JSON error: {}", text.error()));
  return std::move(*text);
}

Answer init_rules(AppState& state, const Environment& env) {
  // Without a resource directory there is no rules file to find, so the command fails before any
  // load is tried.
  if (env.resource_dir.empty()) return std::unexpected(std::string("unknown path"));
  auto loaded = engine::CacheRules::load(env.resource_dir / "rules" / "cache_rules.yaml");
  if (!loaded) return std::unexpected(loaded.error());
  // The lock is taken only after a successful load, so a failed load keeps the earlier rules and
  // no lock is held while the file is read.
  auto rules = state.rules.lock_checked();
  *rules = std::move(*loaded);
  return std::string("null");
}

Answer get_category_metadata(AppState& state) {
  auto rules = state.rules.lock();
  // A poisoned lock is reported before its contents are looked at.
  if (rules.poisoned()) return std::unexpected(std::string(kPoisonedLock));
  if (!rules->has_value()) return std::unexpected(std::string(kRulesNotInitialized));
  return engine::to_json_text((*rules)->category_metadata());
}

Answer reset_allowed_paths(AppState& state) {
  // Each set is cleared under its own write lock, one after another, not all at once.
  state.allowed_paths.write()->clear();
  state.preserve_root_paths.write()->clear();
  state.scanned_identities.write()->clear();
  return std::string("null");
}

}  // namespace kestrune::commands
