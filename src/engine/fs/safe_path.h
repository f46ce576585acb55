// Resolving a path to handles without following any symbolic link on the way, so that a
// component swapped for a link cannot send a removal or a measurement elsewhere. Once a
// path is resolved, everything works on the handles obtained.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/path_resolve.h"
#include "platform/unique_fd.h"

namespace kestrune::engine::fs {

// A path's parent directory, opened with no link followed in any component, and the last
// component's name, on which the caller acts with *at calls.
struct Located {
  platform::UniqueFd parent;  // platform::kSearchOnly: searching is all that is needed
  std::string name;
};

// Splits the path (trailing separators and "." components ignored) and opens its parent.
// Fails with EINVAL for a text holding a NUL or a path without a last name ("/", ".",
// a path ending in ".."), with ELOOP when a component of the parent is a symbolic link,
// and with the system's error otherwise.
std::expected<Located, int> locate(const std::filesystem::path& path);

// True when the path's last component, trailing separators aside, is "." (such a path has
// no entry of a parent to remove, although it can be looked at).
bool ends_in_dot(const std::filesystem::path& path);

// Opens the entry `name` of `parent` as a directory for listing. A link there is followed
// once when `follow_link` is set, with its target resolved again without links (a chain of
// links fails with ELOOP); otherwise a link fails with ENOTDIR.
std::expected<platform::UniqueFd, int> open_entry_dir(int parent, const std::string& name,
                                                      bool follow_link);

// True when the two handles name the same file (device and inode).
bool same_file(int a, int b);

// True when the handle names the file that `st` describes (device and inode).
bool same_file(int fd, const struct stat& st);

}  // namespace kestrune::engine::fs
