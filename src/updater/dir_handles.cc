/*
 * Opens folders as descriptors with O_NOFOLLOW and O_DIRECTORY and walks relative paths one
 * component at a time from such a descriptor. It also splits paths into components that can only
 * lead downward and reports the free space on a descriptor's file system.
 */
#include "updater/dir_handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace kestrune::updater {

namespace {
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
}

std::expected<Fd, int> open_dir(const std::string& path) {
  int fd = ::open(path.c_str(), kDirFlags);
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

std::expected<Fd, int> open_below(int root, const std::vector<std::string>& components,
                                  bool create) {
  // Works on a duplicate so the caller's `root` stays open and unchanged; with no components, the
  // result is that duplicate.
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current) return std::unexpected(errno);
  for (const std::string& name : components) {
    // An existing entry is accepted here; the openat below then fails with ELOOP or ENOTDIR if it
    // is a link or not a folder.
    if (create && ::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      return std::unexpected(errno);
    }
    Fd next(::openat(current.get(), name.c_str(), kDirFlags));
    if (!next) return std::unexpected(errno);
    current = std::move(next);
  }
  return current;
}

std::expected<std::vector<std::string>, std::string> relative_components(std::string_view path) {
  if (path.starts_with('/')) return std::unexpected(fmt::format("`{}` has an absolute path", path));
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Splits on each slash: "a//./b/" gives a and b, since empty and "." parts are dropped, while
  // any ".." fails the whole path.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return std::unexpected(fmt::format("`{}` has a `..` component", path));
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::expected<unsigned long long, int> free_bytes(int fd) {
  struct statvfs info {};
  if (::fstatvfs(fd, &info) != 0) return std::unexpected(errno);
  // f_bavail counts the blocks free to unprivileged users, in units of f_frsize.
  return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
}

}  // namespace kestrune::updater
