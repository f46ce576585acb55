/*
 * Walks a directory tree depth first on file descriptors, with a stack of frames, one per
 * directory entered, each holding the directory's whole listing as read when it was opened. next()
 * returns the root first. A directory is opened on the call after the one that returned it, so
 * skip_subtree in between cancels the descent, and a frame is popped once its listing is used up.
 * held_ counts the handles open: open_counted sheds the shallowest frames to stay within
 * max_handles_, and leave_top uses regain to take a shed parent back, checking its device and
 * inode. Failed opens are parked in open_error_ and returned by the next call.
 */
#include "engine/fs/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>

#include "base/utf8.h"
#include "engine/fs/dir_walk.h"
#include "platform/dirent_reader.h"
#include "platform/long_path.h"
#include "platform/open_retry.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestrune::engine::fs {
namespace {

constexpr std::size_t kListingBuffer = 32 * 1024;
// O_NOFOLLOW makes a child that was swapped for a link fail to open instead of leading somewhere
// else.
constexpr int kChildFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

EntryType type_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  if (S_ISREG(mode)) return EntryType::Regular;
  return EntryType::Other;
}

std::string join(std::string_view parent, std::string_view name) {
  std::string out;
  out.reserve(parent.size() + 1 + name.size());
  out.append(parent);
  // The separator is added unless the parent already ends in one: "/" and "x" give "/x", and "a"
  // and "x" give "a/x".
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Trailing "/" and "/." removed; "/" stays.
std::string_view trim_tail(std::string_view path) {
  // For example "a/b/./" becomes "a/b/." and then "a/b".
  while (path.size() > 1) {
    if (path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  return path;
}

}  // namespace

std::optional<std::string_view> last_component(std::string_view path) {
  path = trim_tail(path);
  if (path.empty() || path == "/" || path == ".") return std::nullopt;
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "a/.." has ".." as its last name and gives nothing, because its entry in a parent cannot be
  // known from the text.
  if (name == ".." || name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string_view> parent_of(std::string_view path) {
  path = trim_tail(path);
  if (path.empty() || path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string_view();  // relative: parent ""
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  // "/b" gives "/" because its only separator is the root; "a//b" gives "a" once the repeated
  // separators are removed.
  if (parent.empty()) return std::string_view("/");
  return trim_tail(parent);
}

std::string WalkError::message() const {
  if (!path) return platform::os_error_text(error_number);
  return fmt::format("IO error for operation on {}: {}", base::lossy_text(*path),
                     platform::os_error_text(error_number));
}

struct Walker::Frame {
  platform::UniqueFd fd;
  // The directory's identity, recorded when it is opened and compared whenever its handle is taken
  // again; it stays 0 when fstat fails.
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
  std::string name;  // its entry in the parent, for taking it again by name
  std::size_t depth = 0;
  struct Item {
    std::string name;
    unsigned char type;
  };
  // The listing, read all at once; `type` is the listing's d_type, which is DT_UNKNOWN when the
  // file system does not give one.
  std::vector<Item> items;
  std::size_t next = 0;
  // Kept until every item has been returned, and then reported once.
  int read_error = 0;
};

std::size_t Walker::default_handles() { return handle_budget(); }

Walker::Walker(std::filesystem::path root, std::size_t max_depth, std::size_t max_handles)
    : root_(std::move(root)),
      max_depth_(max_depth),
      max_handles_(std::max<std::size_t>(2, max_handles)) {}

Walker::~Walker() = default;

void Walker::close_frame(Frame& frame) {
  if (!frame.fd) return;
  frame.fd.reset();
  // held_ is decremented only when a frame actually held a handle, so it keeps matching the number
  // of handles the walker has open.
  --held_;
}

int Walker::parent_fd() const {
  // The root entry has depth 0 and no parent handle; for any other entry, the top frame is the
  // directory whose listing produced last_.
  if (last_.depth == 0 || stack_.empty()) return -1;
  return stack_.back()->fd.get();
}

// Lets go of the shallowest handle other than the current directory's and `keep`.
bool Walker::shed(int keep) {
  // Index 0 is the shallowest frame. The last frame, the current directory, is never let go, and
  // `keep` is skipped because the open in progress is relative to it.
  for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
    Frame& f = *stack_[i];
    if (!f.fd || f.fd.get() == keep) continue;
    close_frame(f);
    return true;
  }
  return false;
}

int Walker::open_counted(int dir_fd, const char* name) {
  // Frames are shed until held_ is below the bound or nothing more can be shed; the open is
  // attempted either way.
  while (held_ >= max_handles_ && shed(dir_fd)) {
  }
  const int fd = platform::open_retrying([&] { return ::openat(dir_fd, name, kChildFlags); },
                                         [&] { return shed(dir_fd); });
  if (fd >= 0) ++held_;
  return fd;
}

bool Walker::same_directory(int fd, const Frame& frame) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == frame.dev && st.st_ino == frame.ino;
}

// Takes the handle of stack_[target] again: by ".." from its child's handle, or else by
// name from the nearest directory still held. False when it is no longer the directory
// the walk was in.
bool Walker::regain(std::size_t target, int child_fd) {
  Frame& parent = *stack_[target];
  // ".." of the child reaches the parent unless the child has been moved, and the identity check
  // catches that case.
  platform::UniqueFd fd(open_counted(child_fd, ".."));
  if (fd && same_directory(fd.get(), parent)) {
    parent.fd = std::move(fd);
    return true;
  }
  if (fd) {
    fd.reset();
    --held_;
  }
  std::size_t k = target;
  while (k > 0 && !stack_[k - 1]->fd) --k;
  for (std::size_t j = k; j <= target; ++j) {
    Frame& f = *stack_[j];
    if (j == 0) {
      // The root frame has neither a parent handle nor a name, so it is reopened by its path.
      fd.reset(platform::open_any_length(f.path, O_RDONLY | O_DIRECTORY));
      if (fd) ++held_;
    } else {
      fd.reset(open_counted(stack_[j - 1]->fd.get(), f.name.c_str()));
    }
    if (!fd) return false;
    if (!same_directory(fd.get(), f)) {
      // Frames reopened before the mismatch stay held; the caller treats the target as lost.
      --held_;
      return false;  // the handle closes as it goes
    }
    f.fd = std::move(fd);
  }
  return true;
}

// Leaves the current directory. When its parent cannot be taken again (it was moved or
// replaced meanwhile), the directories not held are dropped and the walk reports the first
// of them as gone.
void Walker::leave_top() {
  Frame& child = *stack_.back();
  bool lost = false;
  // Only a parent that was shed needs taking back, and the child's handle serves for ".." before
  // it is closed below.
  if (stack_.size() >= 2 && !stack_[stack_.size() - 2]->fd && child.fd) {
    lost = !regain(stack_.size() - 2, child.fd.get());
  } else if (stack_.size() >= 2 && !stack_[stack_.size() - 2]->fd) {
    lost = true;
  }
  close_frame(child);
  stack_.pop_back();
  if (!lost) return;
  std::optional<std::string> first;
  // The frames without a handle at the top are dropped together. `first` ends as the shallowest of
  // them, and it is reported only when no earlier error is waiting.
  while (!stack_.empty() && !stack_.back()->fd) {
    first = stack_.back()->path;
    stack_.pop_back();
  }
  if (first && !open_error_) open_error_ = WalkError{std::filesystem::path(*first), ENOENT};
}

void Walker::open_pending() {
  descend_pending_ = false;
  const bool is_root = root_pending_;
  root_pending_ = false;
  const std::string& path = last_.path.native();
  std::string name;
  int fd = -1;
  if (is_root) {
    // The root has no parent handle, so it is opened by path; every other directory is opened by
    // its last name, relative to the top frame that listed it.
    fd = platform::open_any_length(path, O_RDONLY | O_DIRECTORY);
    if (fd >= 0) ++held_;
  } else {
    name = std::string(last_component(path).value_or(path));
    fd = open_counted(stack_.back()->fd.get(), name.c_str());
  }
  if (fd < 0) {
    // errno is read right after the failed open. The entry itself was already returned, so only
    // the error follows, and no frame is pushed.
    open_error_ = WalkError{last_.path, errno};
    return;
  }
  auto frame = std::make_unique<Frame>();
  frame->fd.reset(fd);
  frame->path = path;
  frame->name = std::move(name);
  frame->depth = last_.depth;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    frame->dev = st.st_dev;
    frame->ino = st.st_ino;
  }
  std::vector<char> buffer(kListingBuffer);
  platform::DirentReader reader(fd, buffer.data(), buffer.size());
  while (auto e = reader.next()) frame->items.push_back({std::string(e->name), e->type});
  frame->read_error = reader.error();
  stack_.push_back(std::move(frame));
}

std::optional<WalkItem> Walker::next() {
  if (!started_) {
    started_ = true;
    struct stat st {};
    // The root is looked at without following links, so a root that is a link is returned as
    // Symlink yet is descended when its target is a directory.
    if (platform::stat_any_length(root_.native(), &st, false) != 0) {
      return WalkItem(std::unexpected(WalkError{root_, errno}));
    }
    last_ = WalkEntry{root_, 0, type_of_mode(st.st_mode)};
    bool dir = last_.type == EntryType::Directory;
    if (last_.type == EntryType::Symlink) {
      struct stat target {};
      dir =
          platform::stat_any_length(root_.native(), &target, true) == 0 && S_ISDIR(target.st_mode);
    }
    // With max_depth 0 the walk returns the root alone.
    descend_pending_ = dir && max_depth_ > 0;
    root_pending_ = descend_pending_;
    return WalkItem(last_);
  }
  // The open happens here and not when the entry was returned, so a skip_subtree call in between
  // cancels it.
  if (descend_pending_) open_pending();
  while (true) {
    if (open_error_) {
      WalkError error = std::move(*open_error_);
      open_error_.reset();
      return WalkItem(std::unexpected(std::move(error)));
    }
    if (stack_.empty()) return std::nullopt;
    Frame& frame = *stack_.back();
    if (frame.next >= frame.items.size()) {
      // The read error comes after the listing's items; the next call then leaves the directory.
      if (frame.read_error != 0) {
        WalkError error{std::filesystem::path(frame.path), frame.read_error};
        frame.read_error = 0;
        return WalkItem(std::unexpected(std::move(error)));
      }
      // leave_top may park an error, and the next turn of the loop returns it first.
      leave_top();
      continue;
    }
    const Frame::Item& item = frame.items[frame.next++];
    std::string path = join(frame.path, item.name);
    EntryType type = EntryType::Other;
    switch (item.type) {
      case DT_DIR:
        type = EntryType::Directory;
        break;
      case DT_LNK:
        type = EntryType::Symlink;
        break;
      case DT_REG:
        type = EntryType::Regular;
        break;
      case DT_UNKNOWN: {
        struct stat st {};
        // The item was already consumed, so a failure here is returned for this entry alone and
        // the walk then moves on.
        if (::fstatat(frame.fd.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
          return WalkItem(std::unexpected(WalkError{std::filesystem::path(path), errno}));
        type = type_of_mode(st.st_mode);
        break;
      }
      default:
        break;
    }
    last_ = WalkEntry{std::filesystem::path(std::move(path)), frame.depth + 1, type};
    // With max_depth 2, the root's children are at depth 1 and are listed, while directories at
    // depth 2 are returned but not opened; links are never entered because their type is Symlink.
    descend_pending_ = type == EntryType::Directory && last_.depth < max_depth_;
    return WalkItem(last_);
  }
}

}  // namespace kestrune::engine::fs
