// The command layer's shared state: the loaded catalogue and the paths scans found.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "commands/guarded.h"
#include "engine/rules.h"
#include "engine/types.h"

namespace kestrune::commands {

using PathSet = std::set<std::filesystem::path>;
// A canonical path to the directory the scan measured there.
using IdentityMap = std::map<std::filesystem::path, engine::FileIdentity>;

// Lock order: `rules` is never held together with a set lock; the sets are held together
// only by a scan's registration and by reset_allowed_paths, in the order below.
struct AppState {
  Mutex<std::optional<engine::CacheRules>> rules;
  RwLock<PathSet> allowed_paths;        // canonical paths the scans found
  RwLock<PathSet> preserve_root_paths;  // those whose location keeps its root
  // The device and inode of each of `allowed_paths` that was measured as a directory: the
  // privileged removal acts on that directory only.
  RwLock<IdentityMap> scanned_identities;
};

}  // namespace kestrune::commands
