#include "engine/fs/dir_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "engine/fs/safe_path.h"
#include "engine/fs/saturating.h"
#include "engine/fs/walker.h"
#include "platform/dirent_reader.h"
#include "platform/mount_id.h"
#include "platform/open_retry.h"
#include "platform/path_resolve.h"

namespace kestrune::engine::fs {
namespace {

constexpr std::size_t kListingBuffer = 64 * 1024;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A directory whose removal finds it not empty (entries that appeared while it was
// listed) is listed again, at most this many times.
constexpr int kMaxPasses = 3;

char* listing_buffer() {
  thread_local std::unique_ptr<char[]> buffer(new char[kListingBuffer]);
  return buffer.get();
}

class TreeWalk {
 public:
  enum class Mode { Measure, Remove };

  TreeWalk(Mode mode, std::size_t max_handles, SpillHook* spill, const BeforeDescend* before)
      : mode_(mode), max_(std::max<std::size_t>(2, max_handles)), spill_(spill), before_(before) {}

  std::uint64_t measure(platform::UniqueFd dir) {
    mount_ = platform::mount_id(dir.get(), "");
    ++held_;
    push(std::move(dir), std::string());
    run();
    return bytes_;
  }

  RemoveOutcome remove(int parent, const std::string& name, platform::UniqueFd dir) {
    outer_parent_ = parent;
    mount_ = platform::mount_id(dir.get(), "");
    ++held_;
    push(std::move(dir), name);
    run();
    return RemoveOutcome{first_error_, std::move(mount_point_), replaced_};
  }

 private:
  struct Frame {
    platform::UniqueFd fd;
    dev_t dev = 0;  // kept once the handle is let go
    ino_t ino = 0;
    std::string name;
    std::vector<std::string> subdirs;
    std::size_t next = 0;
    std::size_t rel_end = 0;  // rel_ up to this directory
    bool progressed = false;  // something was removed during the current listing
    bool failed = false;      // something in this directory could not be removed
    int passes = 1;
  };

  void close_frame(Frame& f) {
    if (!f.fd) return;
    f.fd.reset();
    --held_;
  }

  void fail(int error) {
    if (first_error_ == 0) first_error_ = error;
    if (!frames_.empty()) frames_.back().failed = true;
  }

  // A mount point met at the entry `name` of the current directory: left in place, and
  // the first one is remembered by its path relative to the removed directory.
  void left_mount_point(const std::string& name) {
    fail(EXDEV);
    if (mount_point_) return;
    std::string rel;
    for (std::size_t i = 1; i < frames_.size(); ++i) rel.append(frames_[i].name).push_back('/');
    mount_point_ = rel + name;
  }

  struct Looked {
    bool regular = false;
    bool directory = false;
    std::uint64_t size = 0;
    bool own_mount = false;  // on the walk's own mount
  };

  // The type, length and mount of the entry `name` of `dir_fd`, no link followed, in the
  // one metadata call a file costs anyway.
  std::optional<Looked> look_at(int dir_fd, const char* name) const {
    const auto look = platform::look_at_entry(dir_fd, name);
    if (!look) return std::nullopt;
    return Looked{look->regular, look->directory, look->size, mount_ && look->mount == *mount_};
  }

  // True when the entry `name` of `dir_fd` is on the walk's own mount.
  bool on_own_mount(int dir_fd, const char* name) const {
    const auto id = platform::mount_id(dir_fd, name);
    return id && mount_ && *id == *mount_;
  }

  // Lets go of the shallowest handle other than the current directory's and `keep`;
  // false when there is none.
  bool shed(int keep = -1) {
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
      Frame& f = frames_[i];
      if (!f.fd || f.fd.get() == keep) continue;
      struct stat st {};
      if (::fstat(f.fd.get(), &st) == 0) {
        f.dev = st.st_dev;
        f.ino = st.st_ino;
      }
      close_frame(f);
      return true;
    }
    return false;
  }

  // Opens `name` below `dir_fd`; a subdirectory of the walk (not "..", nor the removal's
  // own directory) is refused with EXDEV when it is a mount point.
  int open_counted(int dir_fd, const char* name, bool subdir = true) {
    while (held_ >= max_ && shed(dir_fd)) {
    }
    const int fd = platform::open_retrying(
        [&] {
          return subdir ? platform::open_subdir_on_mount(dir_fd, name, kDirFlags, mount_)
                        : ::openat(dir_fd, name, kDirFlags);
        },
        [&] { return shed(dir_fd); });
    if (fd >= 0) ++held_;
    return fd;
  }

  // Enters `fd`, a handle already counted in held_.
  void push(platform::UniqueFd fd, std::string name) {
    Frame f;
    f.fd = std::move(fd);
    f.name = std::move(name);
    if (spill_ != nullptr) {
      if (!frames_.empty()) {
        rel_.resize(frames_.back().rel_end);
        if (!rel_.empty()) rel_.push_back('/');
        rel_.append(f.name);
      }
      f.rel_end = rel_.size();
    }
    frames_.push_back(std::move(f));
    list(frames_.back());
  }

  void list(Frame& f) {
    char* buffer = listing_buffer();
    platform::DirentReader reader(f.fd.get(), buffer, kListingBuffer);
    while (auto entry = reader.next()) {
      unsigned char type = entry->type;
      const char* name = entry->name.data();
      if (mode_ == Mode::Remove) f.progressed = true;
      if (type == DT_DIR) {
        f.subdirs.emplace_back(entry->name);
        continue;
      }
      if (mode_ == Mode::Measure) {
        if (type != DT_REG && type != DT_UNKNOWN) continue;  // links and special files
        const auto found = look_at(f.fd.get(), name);
        if (!found) continue;
        if (found->regular) {
          // A file mounted over this one stays when the tree is removed: it counts nothing.
          if (found->own_mount) bytes_ = saturating_add(bytes_, found->size);
        } else if (found->directory) {
          f.subdirs.emplace_back(entry->name);
        }
        continue;
      }
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(f.fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno != ENOENT) fail(errno);
          continue;
        }
        if (S_ISDIR(st.st_mode)) {
          f.subdirs.emplace_back(entry->name);
          continue;
        }
      }
      if (::unlinkat(f.fd.get(), name, 0) == 0) continue;
      const int error = errno;
      if (error == EISDIR) {
        f.subdirs.emplace_back(entry->name);
      } else if (error == EBUSY && !on_own_mount(f.fd.get(), name)) {
        left_mount_point(std::string(entry->name));  // a file mounted over this one
      } else if (error != ENOENT) {
        fail(error);
      }
    }
    // A directory deleted while it is listed reads as ENOENT: it is gone, no failure.
    if (reader.error() != 0 && reader.error() != ENOENT && mode_ == Mode::Remove) {
      fail(reader.error());
    }
  }

  // Takes the parent of the current directory again, by ".." from it, when its handle was
  // let go. False when the parent is no longer the same directory.
  bool regain_parent() {
    const std::size_t i = frames_.size() - 1;
    if (i == 0) return true;
    Frame& parent = frames_[i - 1];
    if (parent.fd) return true;
    platform::UniqueFd fd(open_counted(frames_[i].fd.get(), "..", /*subdir=*/false));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_dev != parent.dev || st.st_ino != parent.ino) {
      --held_;
      return false;  // the handle closes as it goes
    }
    parent.fd = std::move(fd);
    return true;
  }

  // Takes the directories from the nearest one still held down to `target` again by
  // name (below the first one, from the removal's outer parent), each only when it is
  // the same directory as before. False when one of them is gone or not the same.
  bool reopen_by_name(std::size_t target) {
    std::size_t k = target;
    while (k > 0 && !frames_[k - 1].fd) --k;
    if (k == 0 && mode_ != Mode::Remove) return false;  // the start has no name
    for (std::size_t j = k; j <= target; ++j) {
      const int from = j == 0 ? outer_parent_ : frames_[j - 1].fd.get();
      if (from < 0) return false;
      platform::UniqueFd fd(open_counted(from, frames_[j].name.c_str(), /*subdir=*/j > 0));
      if (!fd) return false;
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0 || st.st_dev != frames_[j].dev ||
          st.st_ino != frames_[j].ino) {
        --held_;
        return false;  // the handle closes as it goes
      }
      frames_[j].fd = std::move(fd);
    }
    return true;
  }

  // Leaves the current directory; in a removal, removes it from its parent first.
  // Answers false when the directory is to be listed once more instead.
  bool leave() {
    bool regained = regain_parent();
    if (!regained && frames_.size() >= 2) {
      // The directory was moved away from its parent: the parent is taken again by name.
      close_frame(frames_.back());
      regained = reopen_by_name(frames_.size() - 2);
    }
    Frame& top = frames_.back();
    if (mode_ == Mode::Remove) {
      const int parent_fd =
          frames_.size() == 1 ? outer_parent_ : frames_[frames_.size() - 2].fd.get();
      if (!regained) {
        // Moved out of the tree, or deleted with its parent by their owner: it is no
        // longer here to remove, which is no failure of its own.
        top.failed = true;
      } else if (::unlinkat(parent_fd, top.name.c_str(), AT_REMOVEDIR) != 0) {
        const int error = errno;
        if (frames_.size() == 1 && error != ENOENT &&
            (error == ENOTDIR || !names_top(parent_fd, top))) {
          // The removed directory's name was given to something else (a link, another
          // folder) meanwhile: that is left alone. (Not a directory: the name was not this
          // directory's at that moment, whatever it names now.)
          replaced_ = true;
        } else if ((error == ENOTEMPTY || error == EEXIST) && top.progressed && !top.failed &&
                   top.passes < kMaxPasses && top.fd && ::lseek(top.fd.get(), 0, SEEK_SET) == 0) {
          top.subdirs.clear();
          top.next = 0;
          top.progressed = false;
          ++top.passes;
          list(top);
          return false;
        } else if (error != ENOENT) {
          fail(error);
        }
      }
    }
    const bool failed = top.failed;
    close_frame(top);
    frames_.pop_back();
    if (!frames_.empty()) {
      if (failed) frames_.back().failed = true;
      // A parent that is no longer where it was: nothing more is done inside it.
      if (!regained) drop_lost();
    }
    return true;
  }

  // True when the entry of `parent_fd` by the frame's name is still the frame's directory.
  static bool names_top(int parent_fd, const Frame& top) {
    struct stat there {};
    return top.fd && ::fstatat(parent_fd, top.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(top.fd.get(), there);
  }

  // Pops the directories above a lost one up to the nearest one still held.
  void drop_lost() {
    while (!frames_.empty() && !frames_.back().fd) {
      if (frames_.size() >= 2) frames_[frames_.size() - 2].failed |= frames_.back().failed;
      frames_.pop_back();
    }
  }

  void run() {
    while (!frames_.empty()) {
      Frame& top = frames_.back();
      if (top.next >= top.subdirs.size()) {
        leave();
        continue;
      }
      std::string name = std::move(top.subdirs[top.next++]);
      if (spill_ != nullptr && spill_->wanted()) {
        std::string rel = rel_.substr(0, top.rel_end);
        if (!rel.empty()) rel.push_back('/');
        rel.append(name);
        // A mount point is not handed on: the walk's own open refuses it below.
        if (rel.size() < kMaxSpillPath && on_own_mount(top.fd.get(), name.c_str()) &&
            spill_->spill(rel)) {
          continue;
        }
      }
      if (before_ != nullptr && *before_) (*before_)(top.fd.get(), name);
      const int parent_fd = top.fd.get();
      platform::UniqueFd fd(open_counted(parent_fd, name.c_str()));
      if (fd) {
        push(std::move(fd), std::move(name));  // `top` is not used after this
        continue;
      }
      if (mode_ == Mode::Remove) {
        const int error = errno;
        if (error == EXDEV) {
          left_mount_point(name);
        } else if (error == ELOOP || error == ENOTDIR) {
          // Swapped for a link or a file since it was listed: removed as such.
          if (::unlinkat(parent_fd, name.c_str(), 0) != 0 && errno != ENOENT) fail(errno);
        } else if (error != ENOENT) {
          fail(error);
        }
      }
    }
  }

  static constexpr std::size_t kMaxSpillPath = 2048;

  Mode mode_;
  std::size_t max_;
  SpillHook* spill_;
  const BeforeDescend* before_;
  std::vector<Frame> frames_;
  std::size_t held_ = 0;
  int outer_parent_ = -1;
  std::string rel_;
  std::uint64_t bytes_ = 0;
  int first_error_ = 0;
  bool replaced_ = false;               // the removed directory's own name names something else now
  std::optional<std::uint64_t> mount_;  // the mount of the walk's starting directory
  std::optional<std::string> mount_point_;
};

}  // namespace

std::size_t handle_budget() {
  rlimit limit{};
  std::size_t soft = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    soft = limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20
                                           : static_cast<std::size_t>(limit.rlim_cur);
  }
  // Half the limit, and never more than 256 handles left unused for the rest.
  const std::size_t reserve = std::min<std::size_t>(soft / 2, 256);
  return std::clamp<std::size_t>(soft - reserve, 2, 4096);
}

std::uint64_t measure_dir(platform::UniqueFd dir, std::size_t max_handles, SpillHook* spill) {
  if (!dir) return 0;
  return TreeWalk(TreeWalk::Mode::Measure, max_handles, spill, nullptr).measure(std::move(dir));
}

RemoveOutcome remove_dir(int parent, const std::string& name, platform::UniqueFd dir,
                         std::size_t max_handles, const BeforeDescend& before) {
  if (!dir) return RemoveOutcome{EBADF, std::nullopt, false};
  return TreeWalk(TreeWalk::Mode::Remove, max_handles, nullptr, &before)
      .remove(parent, name, std::move(dir));
}

}  // namespace kestrune::engine::fs
