// The measuring phase of a scan: every location's size in parallel, then the parent map and
// the bytes of each recursive root that its child locations do not cover.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "engine/throttle.h"
#include "engine/types.h"

namespace kestrune::engine {

// Called from the worker that finished location `index`, with its size.
using SizeDone = std::function<void(std::size_t index, std::uint64_t size)>;

// Sizes of all locations, by position, measured on the process-wide oneTBB pool: a managed
// location keeps its size, every other one is walked exactly once, and one large tree
// spreads its subdirectories over the pool. Blocks until all are done. `identities`, when
// given, receives by position the directory each walk began in (none where no directory
// was walked).
std::vector<std::uint64_t> measure_locations(
    const std::vector<CacheLocation>& locations, const SizeDone& done,
    std::vector<std::optional<FileIdentity>>* identities = nullptr);

// Same, over plain paths (used by the benchmark): the sum of st_size of the regular files
// in the tree at each path (followed if it is a link; no link inside the tree followed;
// hard links counted once per entry); unreadable entries and vanished files count nothing.
std::vector<std::uint64_t> measure_paths(const std::vector<std::filesystem::path>& paths,
                                         const SizeDone& done = {});

// Child location path to the first recursive root that contains it and is not equal to it.
// Locations equal to any root are no children.
std::map<std::filesystem::path, std::filesystem::path> build_parent_map(
    const std::vector<CacheLocation>& locations,
    const std::vector<std::filesystem::path>& recursive_roots);

// Whether a root's size holds the bytes of its child location (the root's walk reached
// the child: no other mount and no link on the way).
using CountedIn =
    std::function<bool(const std::filesystem::path& child, const std::filesystem::path& root)>;

// Root to its size minus the sizes of its children in the parent map, only when above 0.
// With `counted`, a child subtracts from its root only when counted says the root's size
// holds it.
std::map<std::filesystem::path, std::uint64_t> uncovered_sizes(
    const std::vector<CacheLocation>& locations,
    const std::vector<std::filesystem::path>& recursive_roots,
    const std::map<std::filesystem::path, std::filesystem::path>& parent_map,
    const CountedIn& counted = {});

// The full phase: sizes written back into the locations after all workers finish, with one
// "sizeCalculated" message per location from the worker that measured it; the uncovered
// rest of a root subtracts only the children its own walk reached.
void measure_and_relate(std::vector<CacheLocation>& locations,
                        const std::vector<std::filesystem::path>& recursive_roots,
                        ScanThrottle& throttle, ScanResult& result);

}  // namespace kestrune::engine
