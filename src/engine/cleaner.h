// Removes locations from disk, keeping preserved roots, and reports what happened.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "engine/events.h"
#include "engine/types.h"

namespace kestrune {

using CleanSink = std::function<void(CleanEvent)>;

// How a path is looked up in the preserve-root set.
enum class PreserveLookup {
  Canonical,  // the application: canonicalise the path first
  AsGiven,    // the privileged helper: the path unchanged
};

struct Cleaner {
  // Never fails as a whole: a path whose metadata cannot be read is skipped, every
  // failed removal becomes a `failed` entry.
  static CleanResult clean(const std::vector<std::filesystem::path>& paths, bool dry_run,
                           const std::vector<std::filesystem::path>& preserve_roots,
                           const CleanSink& sink,
                           PreserveLookup lookup = PreserveLookup::Canonical);
};

}  // namespace kestrune
