// Bytes held by a tree, measured on directory descriptors without following links.
#pragma once

#include <cstdint>
#include <filesystem>

namespace kestrune::fs {

// The sum of the lengths of all regular files in the tree at `path`. The path itself is
// followed when it is a link; no link inside the tree is followed or counted. Directories
// and special files count nothing, nor does anything that cannot be opened or read. A
// regular file at `path` counts its own length; a path that cannot be read counts 0.
std::uint64_t tree_size(const std::filesystem::path& path);

}  // namespace kestrune::fs
