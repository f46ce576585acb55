// Bytes held by a tree, measured on handles without following links.
#pragma once

#include <cstdint>
#include <filesystem>

namespace kestrune::engine::fs {

// The sum of the lengths of all regular files in the tree at `path`. The path is resolved
// without following any link; a link as its last component is followed once (its target
// again resolved without links). No link inside the tree is followed or counted.
// Directories and special files count nothing, nor does anything that cannot be opened or
// read. A regular file at `path` counts its own length; a path that cannot be read counts 0.
std::uint64_t tree_size(const std::filesystem::path& path);

// The same for an open directory (the handle stays the caller's).
std::uint64_t tree_size_at(int dir_fd);

}  // namespace kestrune::engine::fs
