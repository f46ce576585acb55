/*
 * Resolves a path to a handle on its parent and a last name without following links, opens an
 * entry as a directory with at most one link followed, and compares handles by device and inode.
 * The removal and measuring code call locate first and then work through the handle and name it
 * returns.
 */
#include "engine/fs/safe_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "engine/fs/walker.h"
#include "platform/file_io.h"
#include "platform/open_retry.h"
#include "platform/path_resolve.h"

namespace kestrune::engine::fs {

bool ends_in_dot(const std::filesystem::path& path) {
  std::string_view text = path.native();
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return text == "." || text.ends_with("/.");
}

std::expected<Located, int> locate(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (platform::has_nul(text)) return std::unexpected(EINVAL);
  const auto name = last_component(text);
  const auto parent = parent_of(text);
  if (!name || !parent) return std::unexpected(EINVAL);
  auto fd = platform::open_dir_no_links(
      AT_FDCWD, parent->empty() ? std::string(".") : std::string(*parent), platform::kSearchOnly);
  if (!fd) return std::unexpected(fd.error());
  return Located{std::move(*fd), std::string(*name)};
}

std::expected<platform::UniqueFd, int> open_entry_dir(int parent, const std::string& name,
                                                      bool follow_link) {
  const int fd = platform::open_retrying([&] {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  });
  if (fd >= 0) return platform::UniqueFd(fd);
  const int error = errno;
  // Only these two errors can come from a link at `name`; any other error is returned unchanged.
  if (error != ELOOP && error != ENOTDIR) return std::unexpected(error);
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  if (!S_ISLNK(st.st_mode)) return std::unexpected(ENOTDIR);
  if (!follow_link) return std::unexpected(ENOTDIR);
  // A link's st_size is the length of its target. One byte more lets a truncated read be detected
  // below, and 4096 is used when the size reads as 0.
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
  const ssize_t n = ::readlinkat(parent, name.c_str(), target.data(), target.size());
  if (n < 0) return std::unexpected(errno);
  if (static_cast<std::size_t>(n) >= target.size()) return std::unexpected(ENAMETOOLONG);
  target.resize(static_cast<std::size_t>(n));
  if (target.empty()) return std::unexpected(ENOENT);
  // The target is opened with no link followed in any component: from the current directory when
  // it is absolute, from `parent` when it is relative.
  return platform::open_dir_no_links(target[0] == '/' ? AT_FDCWD : parent, target, O_RDONLY);
}

bool same_file(int fd, const struct stat& st) {
  struct stat now {};
  // A failed fstat counts as a different file.
  return ::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

bool same_file(int a, int b) {
  struct stat sa {
  }, sb{};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace kestrune::engine::fs
