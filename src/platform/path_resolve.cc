/*
 * Opens directories so that no symbolic link is followed in any component. open_dir_no_links hands
 * the whole path to the kernel with openat2 and its resolve flags, or to openat with
 * O_NOFOLLOW_ANY where that exists, and otherwise walks it with open_dir_by_components.
 * open_subdir_on_mount opens one child and refuses a mount point: openat2 with RESOLVE_NO_XDEV
 * where the kernel takes it, otherwise a plain openat followed by a mount_id comparison. Most
 * opens go through open_retrying, so running out of handles waits instead of failing.
 */
#include "platform/path_resolve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/file_io.h"
#include "platform/mount_id.h"
#include "platform/open_retry.h"

namespace kestrune::platform {

// Component by component from `dir_fd` (or "/"), each opened without following a link.
// A component that is a link fails with ELOOP.
std::expected<platform::UniqueFd, int> open_dir_by_components(int dir_fd, const std::string& text,
                                                              int flags) {
  // An embedded NUL would cut the C string short and open a different path, so the path is refused
  // with EINVAL before anything is opened.
  if (platform::has_nul(text)) return std::unexpected(EINVAL);
  const std::string_view path = text;
  platform::UniqueFd current;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    current.reset(open_retrying([] { return ::open("/", kSearchOnly | O_DIRECTORY | O_CLOEXEC); }));
    i = 1;
  } else {
    current.reset(open_retrying(
        [&] { return ::openat(dir_fd, ".", kSearchOnly | O_DIRECTORY | O_CLOEXEC); }));
  }
  if (!current) return std::unexpected(errno);
  // The components, "." and empty ones dropped.
  std::vector<std::string> parts;
  while (i < path.size()) {
    // find gives npos after the last slash, and min turns it into the end of the text. For "a//b":
    // "a", then an empty part that is dropped, then "b".
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    i = end + 1;
  }
  // Reached for "", "/" or "./.".
  if (parts.empty()) {
    // The start itself, opened again with the flags asked for.
    const int fd = open_retrying(
        [&] { return ::openat(current.get(), ".", flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) return std::unexpected(errno);
    return platform::UniqueFd(fd);
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const bool last = k + 1 == parts.size();
    // Components before the last are opened search-only; only the last gets the caller's flags.
    const int step_flags = (last ? flags : kSearchOnly) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd =
        open_retrying([&] { return ::openat(current.get(), parts[k].c_str(), step_flags); });
    if (fd < 0) {
      int error = errno;
      struct stat st {};
      // A link refused under O_NOFOLLOW may surface as ENOTDIR or ELOOP. fstatat confirms it is a
      // link, so callers always see ELOOP for one, while a plain file keeps its ENOTDIR.
      if ((error == ENOTDIR || error == ELOOP) &&
          ::fstatat(current.get(), parts[k].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        error = ELOOP;
      }
      return std::unexpected(error);
    }
    // Closes the parent handle; the next component is resolved below this one.
    current.reset(fd);
    // O_PATH with O_NOFOLLOW may hand back a link itself rather than fail.
    struct stat st {};
    if (::fstat(current.get(), &st) != 0) return std::unexpected(errno);
    if (!S_ISDIR(st.st_mode)) return std::unexpected(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR);
  }
  return current;
}

std::expected<platform::UniqueFd, int> open_dir_no_links(int dir_fd, const std::string& path,
                                                         int flags) {
  if (platform::has_nul(path)) return std::unexpected(EINVAL);
#if defined(__linux__) && defined(SYS_openat2)
  open_how how{};
  // No O_NOFOLLOW: with O_PATH it would hand back a trailing link itself, while the
  // resolve flags already refuse a link in every component, the last included.
  how.flags = static_cast<std::uint64_t>(flags | O_DIRECTORY | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // EAGAIN is retried at most 8 times. After that the loop ends and the component walk is used.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = open_retrying([&] {
      return static_cast<int>(::syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how));
    });
    if (fd >= 0) return platform::UniqueFd(fd);
    const int error = errno;
    if (error == EAGAIN) continue;  // a rename raced with the lookup
    // These errors are read as openat2 not being usable here, so the component walk takes over.
    if (error == ENOSYS || error == EINVAL || error == EPERM) break;  // no openat2 here
    return std::unexpected(error);
  }
#elif defined(O_NOFOLLOW_ANY)
  const int fd = open_retrying([&] {
    return ::openat(dir_fd, path.c_str(), flags | O_DIRECTORY | O_NOFOLLOW_ANY | O_CLOEXEC);
  });
  if (fd >= 0) return platform::UniqueFd(fd);
  return std::unexpected(errno);
#endif
  return open_dir_by_components(dir_fd, path, flags);
}

int open_subdir_on_mount(int dir_fd, const char* name, int flags,
                         std::optional<std::uint64_t> mount) {
#if defined(__linux__) && defined(SYS_openat2)
  // Shared by every call and thread: once openat2 is refused, later calls go straight to openat.
  static std::atomic<bool> no_openat2{false};
  if (!no_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < 8; ++attempt) {
      const int fd = static_cast<int>(::syscall(SYS_openat2, dir_fd, name, &how, sizeof how));
      if (fd >= 0) return fd;
      if (errno == EAGAIN) continue;  // a rename raced with the lookup
      // Any other failure, such as EXDEV at a mount point, is returned as -1 with errno set.
      if (errno != ENOSYS && errno != EINVAL && errno != EPERM) return -1;
      no_openat2.store(true, std::memory_order_relaxed);
      break;
    }
  }
#endif
  platform::UniqueFd fd(::openat(dir_fd, name, flags));
  if (!fd || !mount) return fd.release();
  const auto own = mount_id(fd.get(), "");
  // A mount point has a different mount id from its parent's walk. It is closed and reported as
  // EXDEV, the same as the openat2 path reports it.
  if (!own || *own != *mount) {
    fd.reset();
    errno = EXDEV;
    return -1;
  }
  return fd.release();
}

}  // namespace kestrune::platform
