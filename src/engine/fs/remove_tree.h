// Removal of file trees on directory descriptors. Nothing below the starting point is
// reached through a path string again, and no link is ever followed: a link is removed as
// a link, so a directory swapped for a link while the removal runs cannot redirect it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kestrune::fs {

// Called just before an entry that was found to be a directory is opened for removal,
// with its parent directory's descriptor and its name. A seam for tests that change the
// tree at the worst moment; empty in normal use.
using BeforeDescend = std::function<void(int parent_fd, std::string_view name)>;

// Removes what `path` names, without following links: a link is removed as a link, a
// directory with everything in it (links inside removed as links). Anything else, a
// regular file included, is left in place and fails with the not-a-directory error.
// A failure is the operating system's text of the first error met; the removal still
// goes on with the other entries.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path,
                                             const BeforeDescend& before_descend = {});

// Removes the entry `name` of the open directory `dir_fd`: a directory (not a link to
// one) recursively as above, anything else, links included, as a single file.
std::expected<void, std::string> remove_entry_at(int dir_fd, std::string_view name,
                                                 const BeforeDescend& before_descend = {});

}  // namespace kestrune::fs
