#include "engine/fs/remove_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/fs/safe_path.h"
#include "platform/os_error.h"

namespace kestrune::fs {
namespace {

std::expected<void, std::string> outcome(int error) {
  if (error == 0) return {};
  return std::unexpected(platform::os_error_text(error));
}

}  // namespace

int remove_tree_at(int parent, const std::string& name, platform::UniqueFd dir,
                   const BeforeDescend& before_descend) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ::unlinkat(parent, name.c_str(), 0) == 0 ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (dir) {
    struct stat opened {};
    if (::fstat(dir.get(), &opened) != 0) return errno;
    // The entry was swapped since the directory was opened: what was measured is gone.
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return ENOENT;
  } else {
    if (before_descend) before_descend(parent, name);
    auto opened = open_entry_dir(parent, name, /*follow_link=*/false);
    if (!opened) {
      // Swapped for a link meanwhile: removed as that link.
      if (opened.error() == ENOTDIR) return ::unlinkat(parent, name.c_str(), 0) == 0 ? 0 : errno;
      return opened.error();
    }
    dir = std::move(*opened);
  }
  return remove_dir(parent, name, std::move(dir), handle_budget(), before_descend);
}

std::expected<void, std::string> remove_tree(const std::filesystem::path& path,
                                             const BeforeDescend& before_descend) {
  if (ends_in_dot(path)) return outcome(EINVAL);
  auto located = locate(path);
  if (!located) return outcome(located.error());
  return outcome(
      remove_tree_at(located->parent.get(), located->name, platform::UniqueFd(), before_descend));
}

std::expected<void, std::string> remove_entry_at(int dir_fd, std::string_view name,
                                                 const BeforeDescend& before_descend) {
  const std::string entry(name);
  struct stat st {};
  if (::fstatat(dir_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    return outcome(remove_tree_at(dir_fd, entry, platform::UniqueFd(), before_descend));
  }
  if (::unlinkat(dir_fd, entry.c_str(), 0) == 0) return {};
  const int error = errno;
  // Turned into a directory meanwhile: removed as one.
  if (error == EISDIR)
    return outcome(remove_tree_at(dir_fd, entry, platform::UniqueFd(), before_descend));
  return outcome(error);
}

}  // namespace kestrune::fs
