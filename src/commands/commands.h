// The bodies of the nine commands. Each reads its own arguments, failing on the first
// that is missing or malformed, and answers the JSON text of its result or one failure
// text. A body may throw PoisonedLockError; the dispatcher turns it into the answer.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "commands/arguments.h"
#include "commands/dispatcher.h"

namespace kestrune::commands {

inline constexpr std::string_view kRulesNotInitialized = "Rules not initialized";

// Immediate commands.
Answer init_rules(AppState& state, const Environment& env);
Answer get_category_metadata(AppState& state);
Answer reset_allowed_paths(AppState& state);
Answer save_results(const Arguments& args);
Answer load_results(const Arguments& args);

// Long commands.
Answer scan(const Arguments& args, AppState& state, const Environment& env);
Answer clean(const Arguments& args, AppState& state);
Answer clean_managed(const Arguments& args, AppState& state);
Answer clean_elevated(const Arguments& args, AppState& state, const Environment& env);

// The canonical forms of the requested paths that are members of `allowed`, in request
// order; every other path is dropped without a trace. The caller holds the read lock.
std::vector<std::filesystem::path> filter_allowed_paths(const std::vector<std::string>& requested,
                                                        const PathSet& allowed);

// The file system's real-path query; none for a managed pseudo-path, a text holding a
// NUL byte or a path that does not resolve.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// "JSON error: {}" for an answer that cannot be written.
Answer json_answer(std::expected<std::string, std::string> text);

}  // namespace kestrune::commands
