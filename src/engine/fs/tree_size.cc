#include "engine/fs/tree_size.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace kestrune::fs {
namespace {

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Walks the directory `fd` (taken over and closed here) depth first. Each level holds one
// open stream; children are opened relative to their parent, never by path.
std::uint64_t walk(int fd) {
  std::uint64_t total = 0;
  std::vector<DIR*> stack;
  if (DIR* dir = fdopendir(fd)) {
    stack.push_back(dir);
  } else {
    close(fd);
    return 0;
  }
  while (!stack.empty()) {
    DIR* dir = stack.back();
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {  // end of the listing, or a listing that cannot be read
      closedir(dir);
      stack.pop_back();
      continue;
    }
    const char* name = entry->d_name;
    if (is_dot_or_dotdot(name)) continue;
    const int parent = dirfd(dir);
    unsigned char type = entry->d_type;
    struct stat st;
    bool have_stat = false;
    if (type == DT_UNKNOWN || type == DT_REG) {
      if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_REG) {
      if (have_stat) total += static_cast<std::uint64_t>(st.st_size);
    } else if (type == DT_DIR) {
      const int child = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      if (DIR* sub = fdopendir(child)) {
        stack.push_back(sub);
      } else {
        close(child);
      }
    }
  }
  return total;
}

}  // namespace

std::uint64_t tree_size(const std::filesystem::path& path) {
  // The path itself is followed when it is a link.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  if (!S_ISDIR(st.st_mode)) return 0;
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  return walk(fd);
}

}  // namespace kestrune::fs
