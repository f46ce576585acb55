// The command layer's shared state: the loaded catalogue and the paths scans found.
#pragma once

#include <filesystem>
#include <optional>
#include <set>

#include "commands/guarded.h"
#include "engine/rules.h"

namespace kestrune::commands {

using PathSet = std::set<std::filesystem::path>;

// Lock order: `rules` is never held together with a set lock; the two sets are held
// together only by a scan's registration, `allowed_paths` first.
struct AppState {
  Mutex<std::optional<CacheRules>> rules;
  RwLock<PathSet> allowed_paths;        // canonical paths the scans found
  RwLock<PathSet> preserve_root_paths;  // those whose location keeps its root
};

}  // namespace kestrune::commands
