#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/temp_file.h"
#include "platform/unique_fd.h"

namespace kestrune::platform {
namespace {

constexpr std::string_view kNotRegular = "not a regular file";
// Links followed to reach the file that a replacement writes, as the kernel allows.
constexpr int kMaxLinkHops = 40;
// Stands for "not a regular file" among the error numbers of the replacement's steps.
constexpr int kNotRegularError = -1;

// The path a replacement writes: `path` itself, or the end of the chain of links that
// starts there (the last one may lead to nothing yet).
std::expected<std::filesystem::path, int> final_target(std::filesystem::path path) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return path;
      return std::unexpected(errno);
    }
    if (!S_ISLNK(info.st_mode)) return path;
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (length < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(length) >= sizeof buffer) return std::unexpected(ENAMETOOLONG);
    std::filesystem::path next(std::string(buffer, static_cast<std::size_t>(length)));
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::unexpected(ELOOP);
}

// Makes a rename or link in `dir` durable; a folder that cannot be opened for it is no
// failure of the save. Answers 0.
int sync_folder(const std::filesystem::path& dir) {
  UniqueFd parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent) ::fsync(parent.get());
  return 0;
}

// The one-step replacement: the text goes into a new file in the target's folder, which
// then takes the target's place in one rename (or, for a target that does not exist yet,
// one link). The file has no name while it is written where the file system allows it,
// so a process killed then leaves nothing; elsewhere its name is one that the next save
// removes as a leftover. A kept mode is set before the first byte; a new file gets what
// the umask gives. Answers 0 or the error number.
int replace_in_one_step(const std::filesystem::path& dir, const std::filesystem::path& target,
                        const std::string& prefix, std::string_view bytes,
                        std::optional<mode_t> kept_mode) {
  const mode_t create_mode = kept_mode ? 0600 : 0666;
  auto temp = TempFile::create_unnamed(dir, create_mode);
  if (!temp && TempFile::no_unnamed_files(temp.error())) {
    temp = TempFile::create_named(dir, prefix, create_mode);
  }
  if (!temp) return temp.error();
  if (kept_mode && ::fchmod(temp->fd(), *kept_mode) != 0) return errno;
  if (const int error = write_all(temp->fd(), bytes)) return error;
  if (::fsync(temp->fd()) != 0) return errno;
  if (!temp->named()) {
    if (!kept_mode) {
      auto linked = temp->link_as(target);
      if (linked) return sync_folder(dir);
      if (linked.error() != EEXIST) return linked.error();
    }
    if (auto linked = temp->link_named(prefix); !linked) return linked.error();
  }
  if (auto renamed = temp->rename_over(target); !renamed) return renamed.error();
  return sync_folder(dir);
}

// Writes `bytes` over the regular file `target` itself, for a folder that takes no new
// file: from its start, then cut to their length. Answers 0, kNotRegularError for
// anything but a regular file, or the error number.
int write_in_place(const std::filesystem::path& target, std::string_view bytes) {
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return errno;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return kNotRegularError;
  if (const int error = write_all(fd.get(), bytes)) return error;
  if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) return errno;
  if (::fsync(fd.get()) != 0) return errno;
  return fd.close();
}

}  // namespace

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

int write_all(int fd, std::string_view bytes, std::size_t* written) {
  const std::size_t total = bytes.size();
  const auto done = [&](int error) {
    if (written != nullptr) *written = total - bytes.size();
    return error;
  };
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return done(errno);
    }
    if (n == 0) return done(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return done(0);
}

std::expected<std::string, int> read_all(int fd, std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) return bytes;
    if (static_cast<std::size_t>(got) > limit - bytes.size()) return std::unexpected(EFBIG);
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path,
                                                          std::size_t limit) {
  if (has_nul(path)) return std::unexpected(std::string(kNulInPath));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::unexpected(last_os_error_text());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_os_error_text());
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kNotRegular));
  const std::string too_large = fmt::format("file is larger than {} bytes", limit);
  if (static_cast<std::uint64_t>(info.st_size) > limit) return std::unexpected(too_large);
  auto bytes = read_all(fd.get(), limit);
  if (!bytes)
    return std::unexpected(bytes.error() == EFBIG ? too_large : os_error_text(bytes.error()));
  return std::move(*bytes);
}

namespace {

// Leftovers come only from a save that was killed, so each folder and name is swept once a
// run: later saves of the same file do not list its folder again.
void remove_leftovers_once(const std::filesystem::path& dir, const std::string& prefix) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard lock(mutex);
    if (!swept.insert((dir / prefix).string()).second) return;
  }
  remove_leftovers(dir, prefix);
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes) {
  if (has_nul(path)) return std::unexpected(std::string(kNulInPath));
  auto target = final_target(path);
  if (!target) return std::unexpected(os_error_text(target.error()));
  std::optional<mode_t> kept_mode;
  struct stat info {};
  if (::lstat(target->c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kNotRegular));
    kept_mode = info.st_mode & 07777;
  } else if (errno != ENOENT) {
    return std::unexpected(last_os_error_text());
  }
  const std::filesystem::path dir = target->has_parent_path() ? target->parent_path() : ".";
  const std::string prefix = "." + target->filename().string() + ".";
  remove_leftovers_once(dir, prefix);
  const int error = replace_in_one_step(dir, *target, prefix, bytes, kept_mode);
  if (error == 0) return {};
  if (kept_mode && (error == EACCES || error == EPERM)) {
    if (const int in_place = write_in_place(*target, bytes)) {
      return std::unexpected(in_place == kNotRegularError ? std::string(kNotRegular)
                                                          : os_error_text(in_place));
    }
    return {};
  }
  return std::unexpected(os_error_text(error));
}

}  // namespace kestrune::platform
