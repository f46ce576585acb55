#include "engine/fs/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/os_error.h"

namespace kestrune::fs {
namespace {

// A directory whose final removal finds it not empty (entries that appeared while it was
// listed) is listed again, at most this many times.
constexpr int kMaxPasses = 3;

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

class TreeRemover {
 public:
  explicit TreeRemover(const BeforeDescend& before_descend) : before_descend_(before_descend) {}

  // Removes the directory `name` of `parent_fd` with everything in it.
  void remove_directory(int parent_fd, std::string_view name) {
    enter(parent_fd, name);
    while (!stack_.empty()) step();
  }

  // Removes a non-directory entry; one that turned into a directory meanwhile is removed
  // as one.
  void remove_single(int parent_fd, const char* name) {
    if (unlinkat(parent_fd, name, 0) == 0) return;
    const int error = errno;
    if (error == EISDIR) {
      remove_directory(parent_fd, name);
    } else {
      fail(error);
    }
  }

  std::expected<void, std::string> outcome() const {
    if (first_error_ == 0) return {};
    return std::unexpected(platform::os_error_text(first_error_));
  }

 private:
  struct Frame {
    DIR* dir;
    int parent_fd;  // the descriptor of the frame below, or the caller's
    std::string name;
    bool progressed = false;  // something was removed during the current listing
    bool failed = false;      // something in this directory could not be removed
    int passes = 1;
  };

  void fail(int error) {
    if (first_error_ == 0) first_error_ = error;
    if (!stack_.empty()) stack_.back().failed = true;
  }

  // Opens a directory for removal and pushes it. The open refuses links, so a directory
  // swapped for a link after it was listed is removed as that link.
  void enter(int parent_fd, std::string_view name_view) {
    std::string name(name_view);
    if (before_descend_) before_descend_(parent_fd, name);
    const int fd = openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == ELOOP || error == ENOTDIR) {
        if (unlinkat(parent_fd, name.c_str(), 0) != 0 && errno != ENOENT) fail(errno);
      } else if (error != ENOENT) {
        fail(error);
      }
      return;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      fail(errno);
      close(fd);
      return;
    }
    stack_.push_back(Frame{dir, parent_fd, std::move(name)});
  }

  void leave(bool remove) {
    Frame& frame = stack_.back();
    if (remove && unlinkat(frame.parent_fd, frame.name.c_str(), AT_REMOVEDIR) != 0) {
      const int error = errno;
      if ((error == ENOTEMPTY || error == EEXIST) && frame.progressed && !frame.failed &&
          frame.passes < kMaxPasses) {
        rewinddir(frame.dir);
        frame.progressed = false;
        ++frame.passes;
        return;
      }
      fail(error);
    }
    const bool failed = frame.failed;
    closedir(frame.dir);
    stack_.pop_back();
    if (failed && !stack_.empty()) stack_.back().failed = true;
  }

  void step() {
    Frame& frame = stack_.back();
    errno = 0;
    const dirent* entry = readdir(frame.dir);
    if (entry == nullptr) {
      if (errno != 0) {
        fail(errno);
        leave(false);
      } else {
        leave(true);
      }
      return;
    }
    if (is_dot_or_dotdot(entry->d_name)) return;
    const int dir_fd = dirfd(frame.dir);
    const std::string name = entry->d_name;
    frame.progressed = true;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) fail(errno);
        return;
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      enter(dir_fd, name);  // may grow the stack: `frame` is not used after this
    } else if (unlinkat(dir_fd, name.c_str(), 0) != 0) {
      const int error = errno;
      if (error == EISDIR) {
        enter(dir_fd, name);
      } else if (error != ENOENT) {
        fail(error);
      }
    }
  }

  const BeforeDescend& before_descend_;
  std::vector<Frame> stack_;
  int first_error_ = 0;
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens the directory that holds the path's last entry. Removing an entry needs only
// search and write rights on its parent, so a parent that may not be listed is opened
// for searching alone.
int open_parent(const char* parent) {
  const int fd = open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
#if defined(O_PATH)
  return open(parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
#elif defined(O_SEARCH)
  return open(parent, O_SEARCH | O_DIRECTORY | O_CLOEXEC);
#else
  return fd;
#endif
}

}  // namespace

std::expected<void, std::string> remove_tree(const std::filesystem::path& path,
                                             const BeforeDescend& before_descend) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::filesystem::path trimmed(text);
  const std::string name = trimmed.filename().native();
  // "/" or a path ending in "." or "..": there is no entry of a parent to remove.
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(platform::os_error_text(EINVAL));
  const std::filesystem::path parent = trimmed.parent_path();
  const Descriptor parent_fd(open_parent(parent.empty() ? "." : parent.c_str()));
  if (parent_fd.get() < 0) return std::unexpected(platform::last_os_error_text());

  struct stat st;
  if (fstatat(parent_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(platform::last_os_error_text());
  }
  if (S_ISLNK(st.st_mode)) {
    if (unlinkat(parent_fd.get(), name.c_str(), 0) != 0) {
      return std::unexpected(platform::last_os_error_text());
    }
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(platform::os_error_text(ENOTDIR));
  TreeRemover remover(before_descend);
  remover.remove_directory(parent_fd.get(), name);
  return remover.outcome();
}

std::expected<void, std::string> remove_entry_at(int dir_fd, std::string_view name,
                                                 const BeforeDescend& before_descend) {
  const std::string entry(name);
  TreeRemover remover(before_descend);
  struct stat st;
  if (fstatat(dir_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    remover.remove_directory(dir_fd, entry);
  } else {
    remover.remove_single(dir_fd, entry.c_str());
  }
  return remover.outcome();
}

}  // namespace kestrune::fs
