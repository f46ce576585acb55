// Resolving a path to a directory handle with no symbolic link followed in any component,
// so that a component swapped for a link cannot send a walk or a removal elsewhere.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace kestrune::platform {

// Open flags for a directory handle that only searches: enough for *at calls below it.
#if defined(O_PATH)
inline constexpr int kSearchOnly = O_PATH;
#elif defined(O_SEARCH)
inline constexpr int kSearchOnly = O_SEARCH;
#else
inline constexpr int kSearchOnly = O_RDONLY;
#endif

// Opens the directory `path` (relative to `dir_fd`, or absolute) with no link followed in
// any component, the last included. `flags` are open flags (O_DIRECTORY is added).
std::expected<platform::UniqueFd, int> open_dir_no_links(int dir_fd, const std::string& path,
                                                         int flags);

// The same, one component at a time with O_NOFOLLOW: what open_dir_no_links falls back on
// where the system has no openat2.
std::expected<platform::UniqueFd, int> open_dir_by_components(int dir_fd, const std::string& path,
                                                              int flags);

// Opens the subdirectory `name` of `dir_fd` with `flags`, no link followed and without
// crossing into another mount: a mount point fails with EXDEV. `mount` (a mount_id) is the
// walk's own mount, for systems where the kernel cannot refuse the crossing itself; none
// skips that check there. A descriptor, or -1 with errno set.
int open_subdir_on_mount(int dir_fd, const char* name, int flags,
                         std::optional<std::uint64_t> mount);

}  // namespace kestrune::platform
