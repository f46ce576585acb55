/*
 * Measures the bytes of a tree: locate resolves the path, and an opened directory handle is handed
 * to measure_dir, while a regular file is answered from its own metadata.
 */
#include "engine/fs/tree_size.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/fs/dir_walk.h"
#include "engine/fs/safe_path.h"
#include "platform/open_retry.h"

namespace kestrune::engine::fs {

std::uint64_t tree_size_at(int dir_fd) {
  // A handle of its own, read from the start, for the walk to list and close.
  platform::UniqueFd own(platform::open_retrying(
      [&] { return ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  return measure_dir(std::move(own));
}

std::uint64_t tree_size(const std::filesystem::path& path) {
  auto located = locate(path);
  if (!located) return 0;
  struct stat st {};
  const int parent = located->parent.get();
  if (::fstatat(parent, located->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  // A link goes on to open_entry_dir, which follows it once.
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return 0;
  auto dir = open_entry_dir(parent, located->name, /*follow_link=*/true);
  if (!dir) return 0;
  return measure_dir(std::move(*dir));
}

}  // namespace kestrune::engine::fs
