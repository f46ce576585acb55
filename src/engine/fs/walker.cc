#include "engine/fs/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>

#include "engine/fs/utf8.h"
#include "platform/os_error.h"

namespace kestrune::fs {
namespace {

// Directory handles kept open for opening children relative to their parent; deeper
// directories are opened by their full path (still without following links).
constexpr std::size_t kMaxHeldHandles = 32;
constexpr std::size_t kListingBuffer = 32 * 1024;

struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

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
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Trailing "/" and "/." removed; "/" stays.
std::string_view trim_tail(std::string_view path) {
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

std::optional<DirentReader::Entry> DirentReader::next() {
  while (true) {
    if (pos_ >= end_) {
      if (done_) return std::nullopt;
      const long n = syscall(SYS_getdents64, fd_, buf_, size_);
      if (n < 0) {
        error_ = errno;
        done_ = true;
        return std::nullopt;
      }
      if (n == 0) {
        done_ = true;
        return std::nullopt;
      }
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const auto* d = reinterpret_cast<const LinuxDirent64*>(buf_ + pos_);
    pos_ += d->d_reclen;
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    return Entry{std::string_view(name), d->d_type};
  }
}

std::optional<std::string_view> last_component(std::string_view path) {
  path = trim_tail(path);
  if (path.empty() || path == "/" || path == ".") return std::nullopt;
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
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
  if (parent.empty()) return std::string_view("/");
  return trim_tail(parent);
}

std::string WalkError::message() const {
  if (!path) return platform::os_error_text(error_number);
  return fmt::format("IO error for operation on {}: {}", lossy_text(*path),
                     platform::os_error_text(error_number));
}

struct Walker::Frame {
  int fd = -1;
  std::string path;
  std::size_t depth = 0;
  struct Item {
    std::string name;
    unsigned char type;
  };
  std::vector<Item> items;
  std::size_t next = 0;
  int read_error = 0;

  ~Frame() {
    if (fd >= 0) ::close(fd);
  }
};

Walker::Walker(std::filesystem::path root, std::size_t max_depth)
    : root_(std::move(root)), max_depth_(max_depth) {}

Walker::~Walker() = default;

void Walker::open_pending() {
  descend_pending_ = false;
  const bool is_root = root_pending_;
  root_pending_ = false;
  const std::string path = last_.path.native();
  int fd = -1;
  if (is_root) {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const Frame* parent = stack_.empty() ? nullptr : stack_.back().get();
    if (parent != nullptr && parent->fd >= 0) {
      const auto name = last_component(path);
      fd = ::openat(parent->fd, std::string(name.value_or(path)).c_str(), flags);
    } else {
      fd = ::open(path.c_str(), flags);
    }
  }
  if (fd < 0) {
    open_error_ = WalkError{last_.path, errno};
    return;
  }
  auto frame = std::make_unique<Frame>();
  frame->fd = fd;
  frame->path = path;
  frame->depth = last_.depth;
  std::vector<char> buffer(kListingBuffer);
  DirentReader reader(fd, buffer.data(), buffer.size());
  while (auto e = reader.next()) frame->items.push_back({std::string(e->name), e->type});
  frame->read_error = reader.error();
  if (stack_.size() >= kMaxHeldHandles) {
    ::close(frame->fd);
    frame->fd = -1;
  }
  stack_.push_back(std::move(frame));
}

std::optional<WalkItem> Walker::next() {
  if (!started_) {
    started_ = true;
    struct stat st {};
    if (::lstat(root_.c_str(), &st) != 0) return WalkItem(std::unexpected(WalkError{root_, errno}));
    last_ = WalkEntry{root_, 0, type_of_mode(st.st_mode)};
    bool dir = last_.type == EntryType::Directory;
    if (last_.type == EntryType::Symlink) {
      struct stat target {};
      dir = ::stat(root_.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    }
    descend_pending_ = dir && max_depth_ > 0;
    root_pending_ = descend_pending_;
    return WalkItem(last_);
  }
  if (descend_pending_) open_pending();
  if (open_error_) {
    WalkError error = std::move(*open_error_);
    open_error_.reset();
    return WalkItem(std::unexpected(std::move(error)));
  }
  while (!stack_.empty()) {
    Frame& frame = *stack_.back();
    if (frame.next >= frame.items.size()) {
      if (frame.read_error != 0) {
        WalkError error{std::filesystem::path(frame.path), frame.read_error};
        frame.read_error = 0;
        return WalkItem(std::unexpected(std::move(error)));
      }
      stack_.pop_back();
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
        const int rc = frame.fd >= 0
                           ? ::fstatat(frame.fd, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                           : ::lstat(path.c_str(), &st);
        if (rc != 0)
          return WalkItem(std::unexpected(WalkError{std::filesystem::path(path), errno}));
        type = type_of_mode(st.st_mode);
        break;
      }
      default:
        break;
    }
    last_ = WalkEntry{std::filesystem::path(std::move(path)), frame.depth + 1, type};
    descend_pending_ = type == EntryType::Directory && last_.depth < max_depth_;
    return WalkItem(last_);
  }
  return std::nullopt;
}

}  // namespace kestrune::fs
