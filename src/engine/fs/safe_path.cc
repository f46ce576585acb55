#include "engine/fs/safe_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <string_view>

#include "engine/fs/open_retry.h"
#include "engine/fs/walker.h"
#include "platform/file_io.h"

namespace kestrune::fs {
namespace {

#if defined(O_PATH)
constexpr int kSearchOnly = O_PATH;
#elif defined(O_SEARCH)
constexpr int kSearchOnly = O_SEARCH;
#else
constexpr int kSearchOnly = O_RDONLY;
#endif

}  // namespace

// Component by component from `dir_fd` (or "/"), each opened without following a link.
// A component that is a link fails with ELOOP.
std::expected<platform::UniqueFd, int> open_dir_by_components(int dir_fd, const std::string& text,
                                                              int flags) {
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
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    i = end + 1;
  }
  if (parts.empty()) {
    // The start itself, opened again with the flags asked for.
    const int fd = open_retrying(
        [&] { return ::openat(current.get(), ".", flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) return std::unexpected(errno);
    return platform::UniqueFd(fd);
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const bool last = k + 1 == parts.size();
    const int step_flags = (last ? flags : kSearchOnly) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd =
        open_retrying([&] { return ::openat(current.get(), parts[k].c_str(), step_flags); });
    if (fd < 0) {
      int error = errno;
      struct stat st {};
      if ((error == ENOTDIR || error == ELOOP) &&
          ::fstatat(current.get(), parts[k].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        error = ELOOP;
      }
      return std::unexpected(error);
    }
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
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = open_retrying([&] {
      return static_cast<int>(::syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how));
    });
    if (fd >= 0) return platform::UniqueFd(fd);
    const int error = errno;
    if (error == EAGAIN) continue;  // a rename raced with the lookup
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
  auto fd = open_dir_no_links(AT_FDCWD, parent->empty() ? std::string(".") : std::string(*parent),
                              kSearchOnly);
  if (!fd) return std::unexpected(fd.error());
  return Located{std::move(*fd), std::string(*name)};
}

std::expected<platform::UniqueFd, int> open_entry_dir(int parent, const std::string& name,
                                                      bool follow_link) {
  const int fd = open_retrying([&] {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  });
  if (fd >= 0) return platform::UniqueFd(fd);
  const int error = errno;
  if (error != ELOOP && error != ENOTDIR) return std::unexpected(error);
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  if (!S_ISLNK(st.st_mode)) return std::unexpected(ENOTDIR);
  if (!follow_link) return std::unexpected(ENOTDIR);
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
  const ssize_t n = ::readlinkat(parent, name.c_str(), target.data(), target.size());
  if (n < 0) return std::unexpected(errno);
  if (static_cast<std::size_t>(n) >= target.size()) return std::unexpected(ENAMETOOLONG);
  target.resize(static_cast<std::size_t>(n));
  if (target.empty()) return std::unexpected(ENOENT);
  return open_dir_no_links(target[0] == '/' ? AT_FDCWD : parent, target, O_RDONLY);
}

bool same_file(int fd, const struct stat& st) {
  struct stat now {};
  return ::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

std::optional<std::uint64_t> mount_id(int dir_fd, const char* name) {
  const bool self = *name == '\0';
#if defined(__linux__) && defined(STATX_MNT_ID)
  struct statx sx {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (self ? AT_EMPTY_PATH : 0);
  if (::statx(dir_fd, name, flags, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID)) {
    return sx.stx_mnt_id;
  }
#endif
  struct stat st {};
  const int rc = self ? ::fstat(dir_fd, &st) : ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_dev);
}

bool same_mount(int a, int b) {
  const auto ma = mount_id(a, "");
  const auto mb = mount_id(b, "");
  return ma && mb && *ma == *mb;
}

bool same_file(int a, int b) {
  struct stat sa {
  }, sb{};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace kestrune::fs
