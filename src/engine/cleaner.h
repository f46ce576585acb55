// Removes locations from disk, keeping preserved roots, and reports what happened.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "engine/events.h"
#include "engine/types.h"

namespace kestrune::engine {

using CleanSink = std::function<void(CleanEvent)>;

// How a path is looked up in the preserve-root set.
enum class PreserveLookup {
  Canonical,  // the application: canonicalise the path first
  AsGiven,    // the privileged helper: the path unchanged
};

struct Cleaner {
  // Never fails as a whole: a path whose metadata cannot be read is skipped, every
  // failed removal becomes a `failed` entry. `identities`, when not empty, holds for each
  // path in order the directory it must name: a path that names anything else by now (a
  // folder swapped in, made anew, a link) fails as replaced and nothing of it is touched;
  // the directory checked is the very handle the removal then works through.
  static CleanResult clean(const std::vector<std::filesystem::path>& paths, bool dry_run,
                           const std::vector<std::filesystem::path>& preserve_roots,
                           const CleanSink& sink, PreserveLookup lookup = PreserveLookup::Canonical,
                           std::span<const FileIdentity> identities = {});
};

}  // namespace kestrune::engine
