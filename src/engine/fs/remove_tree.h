// Removal of file trees on handles. The path is resolved without following any link, and
// nothing below its parent is reached through a path string again; no link is ever
// followed: a link is removed as a link, so a directory swapped for a link while the
// removal runs cannot redirect it. A removal never leaves the mount it started on: a mount
// point inside the tree stays, with everything in it. An entry that vanishes meanwhile
// (its owner deleted it) counts as removed.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/fs/dir_walk.h"

namespace kestrune::engine::fs {

// The failure text for a path that no longer names what was measured.
inline constexpr std::string_view kReplacedText =
    "Not removed: the path was replaced by something else during the removal";

// The failure text of an outcome that is not ok() for the entry `path`: a mount point
// left in place ("Not removed: another file system is mounted at {path}"), the replaced
// text, or the operating system's text of the first error.
std::string failure_text(const std::filesystem::path& path, const RemoveOutcome& outcome);

// Removes what `path` names: a link is removed as a link, a directory with everything in
// it (links inside removed as links). Anything else, a regular file included, is left in
// place and fails with the not-a-directory error; a path with a link among its parent
// components fails with ELOOP and removes nothing. A failure is failure_text's; the removal
// still goes on with the other entries.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path,
                                             const BeforeDescend& before_descend = {});

// Removes the entry `name` of the open directory `dir_fd`: a directory (not a link to
// one) recursively as above, anything else, links included, as a single file.
RemoveOutcome remove_entry_at(int dir_fd, std::string_view name,
                              const BeforeDescend& before_descend = {});

// Removes the entry `name` of `parent` when it is a directory or a link, as remove_tree
// does. `dir`, when given, is that directory already opened and measured, and `measured`
// its metadata: only that directory is removed, and nothing is touched (replaced) when the
// entry names something else by now. A directory on another mount than `parent` is left in
// place (mount point "").
RemoveOutcome remove_tree_at(int parent, const std::string& name,
                             platform::UniqueFd dir = platform::UniqueFd(),
                             const struct stat* measured = nullptr,
                             const BeforeDescend& before_descend = {});

}  // namespace kestrune::engine::fs
