/*
 * Removes a directory tree or a link through directory handles, starting from a path that locate
 * resolves or from an entry of an open directory. Both entry points end in remove_tree_at, which
 * checks the entry's type without following links, opens it without following links, leaves a
 * directory on another mount in place, and hands the open handle to remove_dir for the contents.
 * An outcome carries an error number, a mount point or a replaced flag, and failure_text turns it
 * into the message that remove_tree returns.
 */
#include "engine/fs/remove_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/utf8.h"
#include "engine/fs/safe_path.h"
#include "platform/mount_id.h"
#include "platform/os_error.h"

namespace kestrune::engine::fs {
namespace {

// With no mount point and replaced false, failure_text falls through to the operating system's
// text for `error`.
RemoveOutcome error_outcome(int error) { return RemoveOutcome{error, std::nullopt, false}; }

// A vanished entry is a removed one.
RemoveOutcome unlink_outcome(int parent, const char* name) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return {};
  return error_outcome(errno);
}

}  // namespace

std::string failure_text(const std::filesystem::path& path, const RemoveOutcome& outcome) {
  if (outcome.mount_point) {
    const std::filesystem::path at =
        outcome.mount_point->empty() ? path : path / *outcome.mount_point;
    return fmt::format("Not removed: another file system is mounted at {}", base::lossy_text(at));
  }
  if (outcome.replaced) return std::string(kReplacedText);
  return platform::os_error_text(outcome.error);
}

RemoveOutcome remove_tree_at(int parent, const std::string& name, platform::UniqueFd dir,
                             const struct stat* measured, const BeforeDescend& before_descend) {
  struct stat st {};
  // The entry is looked at without following links, so a link is seen as a link, and an entry that
  // is already gone gives the empty, successful outcome.
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? RemoveOutcome{} : error_outcome(errno);
  }
  if (dir) {
    // Only the directory measured goes; whatever took its name is left alone.
    if (measured == nullptr || st.st_dev != measured->st_dev || st.st_ino != measured->st_ino ||
        !same_file(dir.get(), st)) {
      return RemoveOutcome{0, std::nullopt, true};
    }
  } else {
    if (S_ISLNK(st.st_mode)) return unlink_outcome(parent, name.c_str());
    if (!S_ISDIR(st.st_mode)) return error_outcome(ENOTDIR);
    // The hook runs before the directory is opened, so the open that follows sees whatever the
    // hook did to the entry.
    if (before_descend) before_descend(parent, name);
    auto opened = open_entry_dir(parent, name, /*follow_link=*/false);
    if (!opened) {
      if (opened.error() == ENOENT) return {};
      // Swapped for a link meanwhile: removed as that link.
      if (opened.error() == ENOTDIR) return unlink_outcome(parent, name.c_str());
      return error_outcome(opened.error());
    }
    dir = std::move(*opened);
  }
  // The mounts are compared on the handles; a mount point found here is kept with everything it
  // holds and is reported with the empty mount point.
  if (!platform::same_mount(parent, dir.get())) return RemoveOutcome{0, std::string(), false};
  return remove_dir(parent, name, std::move(dir), handle_budget(), before_descend);
}

std::expected<void, std::string> remove_tree(const std::filesystem::path& path,
                                             const BeforeDescend& before_descend) {
  if (ends_in_dot(path)) return std::unexpected(platform::os_error_text(EINVAL));
  auto located = locate(path);
  if (!located) return std::unexpected(platform::os_error_text(located.error()));
  const RemoveOutcome outcome = remove_tree_at(located->parent.get(), located->name,
                                               platform::UniqueFd(), nullptr, before_descend);
  if (outcome.ok()) return {};
  return std::unexpected(failure_text(path, outcome));
}

RemoveOutcome remove_entry_at(int dir_fd, std::string_view name,
                              const BeforeDescend& before_descend) {
  const std::string entry(name);
  struct stat st {};
  // The type picks the route first; when fstatat fails the code falls through to unlinkat, and
  // that call's error decides what happens.
  if (::fstatat(dir_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    return remove_tree_at(dir_fd, entry, platform::UniqueFd(), nullptr, before_descend);
  }
  if (::unlinkat(dir_fd, entry.c_str(), 0) == 0 || errno == ENOENT) return {};
  const int error = errno;
  // Turned into a directory meanwhile: removed as one.
  if (error == EISDIR) {
    return remove_tree_at(dir_fd, entry, platform::UniqueFd(), nullptr, before_descend);
  }
  // A file with another file system mounted over it.
  if (error == EBUSY) {
    const auto here = platform::mount_id(dir_fd, "");
    const auto there = platform::mount_id(dir_fd, entry.c_str());
    // Differing mount ids mark the entry as a mount point, which is reported as one, with the
    // empty mount point, instead of as the EBUSY error.
    if (here && there && *here != *there) return RemoveOutcome{0, std::string(), false};
  }
  return error_outcome(error);
}

}  // namespace kestrune::engine::fs
