/*
 * Makes temporary files and folders under random names, each created exclusively, and retries a
 * fresh name whenever one is already taken. While a file or folder is in use, an flock on the file
 * itself, or on a marker file inside the folder, stays held. remove_leftovers and claim_leftover
 * take a name as left over only when that lock is free. Whether a name is unlinked when its object
 * goes is decided by owned_ alone: link_as, rename_over and release hand the name to the caller,
 * and the moves leave the source owning nothing.
 */
#include "platform/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "platform/file_io.h"
#include "platform/os_error.h"

namespace kestrune::platform {
namespace fsys = std::filesystem;
namespace {

// 65536 names are tried before a creator gives up with EEXIST.
constexpr int kAttempts = 1 << 16;
// Six characters from a 62-letter alphabet give 62^6, about 56.8 billion names per prefix.
constexpr std::size_t kSuffixLength = 6;
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Each Names seeds its own generator from two std::random_device draws, one shifted up 32 bits.
// Uniqueness comes from O_EXCL, mkdir and link failing on an existing name, not from the
// generator.
class Names {
 public:
  Names() {
    std::random_device seed;
    generator_.seed((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  }
  std::string next(std::string_view prefix) {
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string name(prefix);
    for (std::size_t i = 0; i < kSuffixLength; ++i) name += kAlphabet[pick(generator_)];
    return name;
  }

 private:
  std::mt19937_64 generator_;
};

// Matches only the exact shape the creators make. With prefix ".tmp", ".tmpAb3x9Z" matches, while
// ".tmpAb3x9" (five characters) and ".tmpAb3x9-" do not.
bool is_temp_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kSuffixLength || !name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  return name.find_first_not_of(kAlphabet) == std::string_view::npos;
}

// An empty TMPDIR counts as unset.
fsys::path temp_dir() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') return tmp;
  return "/tmp";
}

std::string at_path(int error, const fsys::path& path) {
  return fmt::format("{} at path \"{}\"", platform::os_error_text(error), path.string());
}

// Takes the lock of a file just made under a name. A leftover sweep may have taken the
// lock first and removed the name; the file then has no link left and is of no use.
// Answers 0, EAGAIN for a file that lost its name, or the error number.
int lock_new_file(int fd) {
  // Blocks until the lock is free and retries when a signal interrupts the wait.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  // A link count of zero means a sweep unlinked the name between open and flock. EAGAIN sends
  // make_named on to a fresh name, and the dropped descriptor frees the orphan.
  return info.st_nlink == 0 ? EAGAIN : 0;
}

struct Made {
  fsys::path path;
  UniqueFd fd;
};

// A new locked file "{dir}/{prefix}XXXXXX"; a failure gives the error and the last name
// tried.
std::expected<Made, std::pair<int, fsys::path>> make_named(const fsys::path& dir,
                                                           std::string_view prefix, mode_t mode) {
  Names names;
  fsys::path tried;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    tried = dir / names.next(prefix);
    // O_EXCL fails on any existing name, and O_NOFOLLOW refuses a symbolic link in the file's
    // place.
    UniqueFd fd(::open(tried.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd) {
      // A taken name is not an error; another name is drawn.
      if (errno == EEXIST) continue;
      return std::unexpected(std::pair{errno, tried});
    }
    const int locked = lock_new_file(fd.get());
    if (locked == EAGAIN) continue;
    // A file that could not be locked would look like a leftover, so its name is removed before
    // failing.
    if (locked != 0) {
      ::unlink(tried.c_str());
      return std::unexpected(std::pair{locked, tried});
    }
    return Made{tried, std::move(fd)};
  }
  // All attempts collided; the last name tried goes with the error.
  return std::unexpected(std::pair{EEXIST, tried});
}

// Links the unnamed file `fd` as `target`: through /proc (any user), else by the
// descriptor itself (which needs a privilege).
int link_fd(int fd, const fsys::path& target) {
  const std::string proc = fmt::format("/proc/self/fd/{}", fd);
  // With AT_SYMLINK_FOLLOW the /proc entry resolves to the open file itself, which needs no
  // privilege.
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int error = errno;
  // Only ENOENT, such as an unmounted /proc, leads to the AT_EMPTY_PATH try. If that try also
  // fails with ENOENT, the first error is the answer.
  if (error != ENOENT) return error;
  if (::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno == ENOENT ? error : errno;
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The new empty file `name` in the folder `dir`, exclusively locked.
std::expected<UniqueFd, int> make_marker(int dir, const char* name) {
  UniqueFd fd(::openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // The file is new, so the non-blocking lock is expected to succeed; any failure is returned
  // rather than waited on.
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(errno);
  return fd;
}

}  // namespace

std::expected<TempFile, std::string> TempFile::create(const fsys::path& dir) {
  const fsys::path base = dir.empty() ? temp_dir() : dir;
  auto made = make_named(base, ".tmp", 0600);
  if (!made) return std::unexpected(at_path(made.error().first, made.error().second));
  return TempFile(base, std::move(made->path), std::move(made->fd));
}

std::expected<TempFile, int> TempFile::create_named(const fsys::path& dir, std::string_view prefix,
                                                    mode_t mode) {
  auto made = make_named(dir, prefix, mode);
  if (!made) return std::unexpected(made.error().first);
  return TempFile(dir, std::move(made->path), std::move(made->fd));
}

// The directory's own path is opened, with O_TMPFILE making the file inside it. The empty path
// leaves named() false until a link call.
std::expected<TempFile, int> TempFile::create_unnamed(const fsys::path& dir, mode_t mode) {
  UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(errno);
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return TempFile(dir, {}, std::move(fd));
}

bool TempFile::no_unnamed_files(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

std::expected<TempFile, int> TempFile::create_unlinked(const fsys::path& dir, mode_t mode) {
  auto file = create_unnamed(dir, mode);
  // Only errors that mean the file system lacks unnamed files fall back to a named file; any other
  // failure is returned as is.
  if (file || !no_unnamed_files(file.error())) return file;
  file = create_named(dir, ".tmp", mode);
  if (!file) return file;
  if (::unlink(file->path_.c_str()) != 0) return std::unexpected(errno);
  // Clearing the name and ownership keeps destruction from unlinking a name that another file may
  // have taken since. The descriptor and its lock remain.
  file->path_.clear();
  file->owned_ = false;
  return file;
}

// owned_ is exchanged to false so the moved-from object never unlinks the name it gave away.
TempFile::TempFile(TempFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      owned_(std::exchange(other.owned_, false)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // This object's own file is closed and removed before it takes over the other's.
    remove();
    dir_ = std::move(other.dir_);
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

TempFile::~TempFile() { remove(); }

std::expected<void, std::string> TempFile::write_all(std::string_view bytes) {
  // A closed or released file reports EBADF. An unnamed file reports an empty path in the text.
  if (!fd_) return std::unexpected(at_path(EBADF, path_));
  if (const int error = platform::write_all(fd_.get(), bytes))
    return std::unexpected(at_path(error, path_));
  return {};
}

std::expected<void, int> TempFile::link_as(const fsys::path& target) {
  // Only a still-unnamed file with an open descriptor can be linked; anything else is EINVAL.
  if (named() || !fd_) return std::unexpected(EINVAL);
  if (const int error = link_fd(fd_.get(), target)) return std::unexpected(error);
  path_ = target;
  owned_ = false;
  return {};
}

std::expected<void, int> TempFile::link_named(std::string_view prefix) {
  if (named() || !fd_) return std::unexpected(EINVAL);
  Names names;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Names go in dir_, the folder the file was made in. The lock was taken at creation, so
    // remove_leftovers treats the new name as in use.
    const fsys::path name = dir_ / names.next(prefix);
    const int error = link_fd(fd_.get(), name);
    if (error == EEXIST) continue;
    if (error != 0) return std::unexpected(error);
    path_ = name;
    // Unlike link_as, the name stays owned and is removed with this object.
    owned_ = true;
    return {};
  }
  return std::unexpected(EEXIST);
}

std::expected<void, int> TempFile::rename_over(const fsys::path& target) {
  if (!named()) return std::unexpected(EINVAL);
  // The descriptor stays open and refers to the file now at target.
  if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(errno);
  path_ = target;
  owned_ = false;
  return {};
}

void TempFile::close() { fd_.reset(); }

// owned_ is cleared before the unlink, so a second call, or the destructor after an explicit
// remove(), does nothing.
void TempFile::remove() {
  close();
  if (owned_) {
    owned_ = false;
    ::unlink(path_.c_str());
  }
}

UniqueFd TempFile::release() {
  // The name is no longer owned, so neither the destructor nor remove() unlinks it.
  owned_ = false;
  return std::move(fd_);
}

void remove_leftovers(const fsys::path& dir, std::string_view prefix) {
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  // fdopendir takes over the descriptor it is given and closedir closes it. A duplicate is listed,
  // so folder stays usable for openat and fstatat.
  const int listed = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return;
  }
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (!is_temp_name(name, prefix)) continue;
    // O_NONBLOCK and O_NOCTTY keep a FIFO or device under a matching name from blocking or
    // becoming the controlling terminal.
    UniqueFd file(::openat(folder.get(), name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat held {};
    if (!file || ::fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != me)
      continue;
    // A free lock: the process that made the file is gone.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named {};
    // After locking, the name must still lead to the locked file. A name replaced since the open
    // is left alone.
    if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino)
      continue;
    ::unlinkat(folder.get(), name.c_str(), 0);
  }
  ::closedir(listing);
}

std::expected<TempFolder, int> TempFolder::create(const fsys::path& base, std::string_view prefix) {
  Names names;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    fsys::path tried = base / names.next(prefix);
    // mkdir fails on any existing name, so a folder is never taken over; EEXIST only draws another
    // name.
    if (::mkdir(tried.c_str(), 0700) == 0) return TempFolder(std::move(tried));
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

TempFolder::TempFolder(TempFolder&& other) noexcept
    : path_(std::move(other.path_)),
      marker_(std::move(other.marker_)),
      owned_(std::exchange(other.owned_, false)) {}

// Like TempFile's, the current folder is removed before the other's is adopted.
TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    (void)remove();
    path_ = std::move(other.path_);
    marker_ = std::move(other.marker_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

TempFolder::~TempFolder() { (void)remove(); }

std::expected<void, int> TempFolder::mark(std::string_view marker) {
  // The marker path is resolved from the working directory through path_.
  auto fd = make_marker(AT_FDCWD, (path_ / marker).c_str());
  if (!fd) return std::unexpected(fd.error());
  marker_ = std::move(*fd);
  return {};
}

std::expected<void, int> TempFolder::remove() {
  std::error_code ec;
  if (owned_) {
    owned_ = false;
    // Errors from remove_all go to ec, so a partial removal reports its first error and does not
    // throw.
    fsys::remove_all(path_, ec);
  }
  // The marker is closed only after removal, so its lock keeps claim_leftover from claiming the
  // folder while it is being emptied.
  marker_.reset();
  if (ec) return std::unexpected(ec.value());
  return {};
}

std::expected<TempFolder::Opened, int> TempFolder::create_at(int parent, std::string_view prefix,
                                                             std::string_view marker) {
  struct stat above {};
  // The parent's device is kept to check that the new folder lies on the same file system.
  if (::fstat(parent, &above) != 0) return std::unexpected(errno);
  Names names;
  Opened made;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kAttempts) return std::unexpected(EEXIST);
    made.name = names.next(prefix);
    // EEXIST draws another name; any other error ends the call.
    if (::mkdirat(parent, made.name.c_str(), 0700) == 0) break;
    if (errno != EEXIST) return std::unexpected(errno);
  }
  // Between the two calls the name may have been taken over by a link or another folder:
  // what is opened is used only when it is the new folder.
  made.dir = UniqueFd(::openat(parent, made.name.c_str(), kDirFlags));
  // kDirFlags holds O_NOFOLLOW and O_DIRECTORY, so a link or non-folder now under the name fails
  // here.
  if (!made.dir) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(made.dir.get(), &info) != 0) return std::unexpected(errno);
  // A different device means something else is mounted over the new name.
  if (info.st_dev != above.st_dev) return std::unexpected(EXDEV);
  // The folder was made 0700, so any group or other permission bit means the opened folder is not
  // the one made.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
    return std::unexpected(EPERM);
  auto locked = make_marker(made.dir.get(), std::string(marker).c_str());
  if (!locked) {
    // The error is saved first, because unlinkat may overwrite errno.
    const int error = locked.error();
    ::unlinkat(parent, made.name.c_str(), AT_REMOVEDIR);  // only while it is still empty
    return std::unexpected(error);
  }
  made.marker = std::move(*locked);
  return made;
}

std::optional<UniqueFd> TempFolder::claim_leftover(int parent, const std::string& name,
                                                   std::string_view marker,
                                                   std::optional<uid_t> owner) {
  // O_NOFOLLOW in kDirFlags makes a symbolic link under the name fail, so only a real folder is
  // examined.
  UniqueFd dir(::openat(parent, name.c_str(), kDirFlags));
  struct stat folder {};
  if (!dir || ::fstat(dir.get(), &folder) != 0) return std::nullopt;
  if (owner && folder.st_uid != *owner) return std::nullopt;
  UniqueFd file(::openat(dir.get(), std::string(marker).c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // A lock held elsewhere means the folder is still in use. A lock taken here stays with the
  // returned descriptor.
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return file;
}

}  // namespace kestrune::platform
