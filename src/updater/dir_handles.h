// Folder handles for the installation: every folder below a root is opened one component
// at a time without following links, so nothing written below the root can be redirected
// elsewhere by a link in its path.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace kestrune::updater {

using Fd = platform::UniqueFd;

// Opens a folder by path, not following a link in its last component.
std::expected<Fd, int> open_dir(const std::string& path);

// Opens the folder `components` below `root`, each component without following a link;
// with `create`, missing folders are made with mode 0777 less the file-creation mask.
// A failure carries errno (ELOOP or ENOTDIR for a link in the way).
std::expected<Fd, int> open_below(int root, const std::vector<std::string>& components,
                                  bool create);

// The components of a relative path, "." and empty ones dropped; none for an absolute
// path or one with a ".." component.
std::expected<std::vector<std::string>, std::string> relative_components(std::string_view path);

// Free bytes for an unprivileged writer on the file system of `fd`; errno on failure.
std::expected<unsigned long long, int> free_bytes(int fd);

}  // namespace kestrune::updater
