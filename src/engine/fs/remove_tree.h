// Removal of file trees on handles. The path is resolved without following any link, and
// nothing below its parent is reached through a path string again; no link is ever
// followed: a link is removed as a link, so a directory swapped for a link while the
// removal runs cannot redirect it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/fs/dir_walk.h"

namespace kestrune::fs {

// Removes what `path` names: a link is removed as a link, a directory with everything in
// it (links inside removed as links). Anything else, a regular file included, is left in
// place and fails with the not-a-directory error; a path with a link among its parent
// components fails with ELOOP and removes nothing. A failure is the operating system's
// text of the first error met; the removal still goes on with the other entries.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path,
                                             const BeforeDescend& before_descend = {});

// Removes the entry `name` of the open directory `dir_fd`: a directory (not a link to
// one) recursively as above, anything else, links included, as a single file.
std::expected<void, std::string> remove_entry_at(int dir_fd, std::string_view name,
                                                 const BeforeDescend& before_descend = {});

// Removes the entry `name` of `parent` when it is a directory or a link, as remove_tree
// does; `dir`, when given, is that directory already opened (it is what gets removed, and
// the removal fails with ENOENT when the entry no longer names it). Answers 0 or the
// error.
int remove_tree_at(int parent, const std::string& name,
                   platform::UniqueFd dir = platform::UniqueFd(),
                   const BeforeDescend& before_descend = {});

}  // namespace kestrune::fs
